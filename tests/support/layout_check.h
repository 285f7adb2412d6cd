// Checks of one frame's layout over the rectangles the window traces for its controls
// (x, y, width, height in screen pixels, as `App::control_rects` and the remote window's
// controls hold them): a control lies wholly within the visible area of the panel that
// draws it, no two controls of a set cover each other, and a dialog keeps its action row
// in view.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::testing {

using LayoutRect = std::array<float, 4>;
using LayoutRects = std::map<std::string, LayoutRect>;

// Traced rectangles are whole pixels after rounding; half a pixel either way is the same place.
inline constexpr float kLayoutSlack = 0.5f;

inline std::string layout_rect_text(const LayoutRect& r) {
  char text[80];
  std::snprintf(text, sizeof text, "(%.1f, %.1f %.1f×%.1f)", r[0], r[1], r[2], r[3]);
  return text;
}

inline bool rect_inside(const LayoutRect& inner, const LayoutRect& outer) {
  return inner[0] >= outer[0] - kLayoutSlack && inner[1] >= outer[1] - kLayoutSlack &&
         inner[0] + inner[2] <= outer[0] + outer[2] + kLayoutSlack &&
         inner[1] + inner[3] <= outer[1] + outer[3] + kLayoutSlack;
}

// Covering with a positive area: rectangles that only touch do not overlap.
inline bool rects_overlap(const LayoutRect& a, const LayoutRect& b) {
  return a[0] < b[0] + b[2] - kLayoutSlack && b[0] < a[0] + a[2] - kLayoutSlack &&
         a[1] < b[1] + b[3] - kLayoutSlack && b[1] < a[1] + a[3] - kLayoutSlack;
}

// How many controls a gathering by name must find.
struct ControlCount {
  std::size_t least, most;
};
inline constexpr ControlCount exactly(std::size_t n) { return {n, n}; }
inline constexpr ControlCount at_least(std::size_t n) { return {n, static_cast<std::size_t>(-1)}; }

// The traced names that begin with one of `prefixes`, in name order. Finding another number
// of them than `count` fails the test: a trace renamed or gone would otherwise leave an
// empty set that every check over it passes.
inline std::vector<std::string> controls_named(const LayoutRects& rects,
                                               std::initializer_list<std::string_view> prefixes, ControlCount count) {
  std::vector<std::string> names;
  for (const auto& [name, rect] : rects)
    for (std::string_view prefix : prefixes)
      if (name.starts_with(prefix)) {
        names.push_back(name);
        break;
      }
  if (names.size() < count.least || names.size() > count.most) {
    std::string asked, found;
    for (std::string_view prefix : prefixes) asked += (asked.empty() ? "" : ", ") + std::string(prefix);
    for (const std::string& name : names) found += "\n  " + name;
    ADD_FAILURE() << names.size() << " controls named " << asked << " were traced, "
                  << (count.least == count.most ? "" : "at least ") << count.least << " wanted:" << found;
  }
  return names;
}

// Within the width of `outer` alone: a page that scrolls cuts nothing below its fold.
inline bool rect_across(const LayoutRect& inner, const LayoutRect& outer) {
  return inner[0] >= outer[0] - kLayoutSlack && inner[0] + inner[2] <= outer[0] + outer[2] + kLayoutSlack;
}

// Every one of `controls` was traced and lies within the rectangle traced as `panel`, as
// `fits` says (rect_inside or rect_across).
inline ::testing::AssertionResult inside_panel(const LayoutRects& rects, const std::string& panel,
                                               const std::vector<std::string>& controls,
                                               bool (*fits)(const LayoutRect&, const LayoutRect&) = rect_inside) {
  const auto area = rects.find(panel);
  if (area == rects.end()) return ::testing::AssertionFailure() << "no panel " << panel << " was traced";
  std::string out;
  for (const std::string& name : controls) {
    const auto found = rects.find(name);
    if (found == rects.end())
      out += "\n  " + name + " was not traced";
    else if (!fits(found->second, area->second))
      out += "\n  " + name + " " + layout_rect_text(found->second) + " leaves " + panel + " " +
             layout_rect_text(area->second);
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// Every one of `controls` was traced and lies across the width of `panel`.
inline ::testing::AssertionResult across_panel(const LayoutRects& rects, const std::string& panel,
                                               const std::vector<std::string>& controls) {
  return inside_panel(rects, panel, controls, rect_across);
}

// Every one of `controls` was traced and lies within `panel`, or, where the panel shows
// its upright scroll bar (traced as `bar`), across its width: the bar scrolls a control
// below the fold into view.
inline ::testing::AssertionResult inside_or_scrolled_to(const LayoutRects& rects, const std::string& panel,
                                                        const std::string& bar, const std::vector<std::string>& controls) {
  return inside_panel(rects, panel, controls, rects.contains(bar) ? rect_across : rect_inside);
}

// No two of `controls` that were traced cover each other (an untraced name is skipped:
// inside_panel says which must be there).
inline ::testing::AssertionResult none_overlap(const LayoutRects& rects, const std::vector<std::string>& controls) {
  std::string out;
  for (std::size_t i = 0; i < controls.size(); ++i)
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const auto a = rects.find(controls[i]), b = rects.find(controls[j]);
      if (a == rects.end() || b == rects.end() || !rects_overlap(a->second, b->second)) continue;
      out += "\n  " + controls[i] + " " + layout_rect_text(a->second) + " covers " + controls[j] + " " +
             layout_rect_text(b->second);
    }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// No one of `controls` covers one of `others` (they may cover each other: a tab hangs over
// the edge of the panel it closes).
inline ::testing::AssertionResult none_overlaps_any(const LayoutRects& rects, const std::vector<std::string>& controls,
                                                    const std::vector<std::string>& others) {
  std::string out;
  for (const std::string& name : controls)
    for (const std::string& other : others) {
      const auto a = rects.find(name), b = rects.find(other);
      if (a == rects.end() || b == rects.end() || !rects_overlap(a->second, b->second)) continue;
      out += "\n  " + name + " " + layout_rect_text(a->second) + " covers " + other + " " +
             layout_rect_text(b->second);
    }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// `upper` ends at least `gap` pixels above where `lower` begins.
inline ::testing::AssertionResult stands_above(const LayoutRects& rects, const std::string& upper,
                                               const std::string& lower, float gap) {
  const auto a = rects.find(upper), b = rects.find(lower);
  if (a == rects.end() || b == rects.end())
    return ::testing::AssertionFailure() << (a == rects.end() ? upper : lower) << " was not traced";
  const float space = b->second[1] - (a->second[1] + a->second[3]);
  if (space + kLayoutSlack >= gap) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << upper << " " << layout_rect_text(a->second) << " ends " << space
                                       << " px above " << lower << " " << layout_rect_text(b->second)
                                       << "; at least " << gap << " wanted";
}

// The dialog traced as `dialog`, with its parts "-visible" (what of it shows), "-body" (what
// of its body shows), "-content" (the body's whole content) and "-scrollbar", lies within
// `area` and shows each of `row` whole below its body. A body whose content is taller than
// what shows of it scrolls only once the dialog fills the area's height, and shows its
// scrollbar.
inline ::testing::AssertionResult dialog_keeps_row_in_view(const LayoutRects& rects, const std::string& dialog,
                                                           const std::string& area,
                                                           const std::vector<std::string>& row) {
  std::string out;
  const LayoutRect* parts[5] = {};
  const std::string names[5] = {dialog, dialog + "-visible", dialog + "-body", dialog + "-content", area};
  for (int i = 0; i < 5; ++i) {
    const auto found = rects.find(names[i]);
    if (found == rects.end())
      out += "\n  " + names[i] + " was not traced";
    else
      parts[i] = &found->second;
  }
  if (!out.empty()) return ::testing::AssertionFailure() << out;
  const LayoutRect &window = *parts[0], &visible = *parts[1], &body = *parts[2], &content = *parts[3],
                   &band = *parts[4];
  if (!rect_inside(window, band))
    out += "\n  " + dialog + " " + layout_rect_text(window) + " leaves " + area + " " + layout_rect_text(band);
  for (const std::string& name : row) {
    const auto found = rects.find(name);
    if (found == rects.end()) {
      out += "\n  " + name + " was not traced";
      continue;
    }
    const LayoutRect& r = found->second;
    if (!rect_inside(r, visible))
      out += "\n  " + name + " " + layout_rect_text(r) + " leaves " + dialog + "-visible " + layout_rect_text(visible);
    if (r[1] + kLayoutSlack < body[1] + body[3])
      out += "\n  " + name + " " + layout_rect_text(r) + " is not below " + dialog + "-body " + layout_rect_text(body);
  }
  if (content[3] > body[3] + kLayoutSlack) {
    if (window[3] + 1.0f < band[3])
      out += "\n  " + dialog + "'s body scrolls (" + layout_rect_text(content) + " in " + layout_rect_text(body) +
             ") while the dialog " + layout_rect_text(window) + " could grow within " + layout_rect_text(band);
    const auto bar = rects.find(dialog + "-scrollbar");
    if (bar == rects.end())
      out += "\n  " + dialog + "'s body scrolls (" + layout_rect_text(content) + " in " + layout_rect_text(body) +
             ") with no scrollbar";
    else if (!rect_inside(bar->second, visible) || bar->second[3] < 1.0f)
      out += "\n  " + dialog + "-scrollbar " + layout_rect_text(bar->second) + " does not show in " +
             layout_rect_text(visible);
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

}  // namespace kestrane::testing
