#include "manager/runtime/runtime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/runtime/persistence.h"

namespace kestrane::manager {

const ManagedTask* ManagerView::task(TaskId id) const {
  auto it = task_positions.find(id);
  return it == task_positions.end() ? nullptr : &snapshot.tasks[it->second];
}

const AgentRecord* ManagerView::agent(AgentId id) const {
  auto it = agent_positions.find(id);
  return it == agent_positions.end() ? nullptr : &snapshot.agents[it->second];
}

ManagerRuntime::ManagerRuntime() = default;
ManagerRuntime::~ManagerRuntime() {
  // A change kept since the last hand-over (one made in the frame that closed the window)
  // is handed over now: the writer finishes it before it is joined, so nothing the user
  // saw done is lost on quitting.
  hand_over(*this);
}
ManagerRuntime::ManagerRuntime(ManagerRuntime&&) noexcept = default;
ManagerRuntime& ManagerRuntime::operator=(ManagerRuntime&&) noexcept = default;

bool accepts_changes(const ManagerRuntime& rt) {
  return rt.persistence && !rt.pending_commit && rt.storage_error.empty();
}

bool is_settled(const ManagerRuntime& rt) { return !rt.pending_commit && !rt.dirty; }

ManagerRuntime disabled_manager_runtime(std::string reason) {
  ManagerRuntime rt;
  rt.storage_error = std::move(reason);
  if (auto bytes = gate_snapshot_candidate(rt.snapshot)) rt.measured_size = SizeRecord{0, *bytes};
  return rt;
}

// --- the size gate -----------------------------------------------------------------

namespace {

using SnapshotRecord = json::Record<ManagerSnapshot>;
constexpr std::size_t kMembers = std::remove_cvref_t<decltype(SnapshotRecord::fields)>::size;
using Lengths = std::array<std::uint64_t, kMembers>;

template <class List>
std::uint64_t compact_section_bytes(const List& records) {
  std::string out;
  json::Error error;
  if (!json::write_json_to(out, records, json::Style::compact, error)) return 0;
  return out.size();
}

// One buffer for every measurement on this thread: an 8 MiB text is measured without
// growing a new string each time.
std::string& measuring_buffer() {
  static thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct IsList<std::deque<T, A>> : std::true_type {};
template <class T>
struct IsList<SharedList<T>> : std::true_type {};
template <class T>
struct IsSharedList : std::false_type {};
template <class T>
struct IsSharedList<SharedList<T>> : std::true_type {};

// The length of one value's indented text as it stands `levels` levels deep: written
// after that many opened brackets (which set the writer's indentation), less those.
template <class V>
bool value_length(const V& value, const json::FieldOptions& options, std::size_t levels, std::uint64_t& length,
                  std::string& error) {
  std::string& out = measuring_buffer();
  json::TextWriter w(out, json::Style::indented);
  for (std::size_t i = 0; i < levels; ++i) w.begin_array();
  if (!json::Codec<V>::write(w, value, options)) {
    error = w.error().text();
    return false;
  }
  length = out.size() - levels;
  return true;
}

// What the lengths of the snapshot before a change are known to be.
struct Known {
  const ManagerSnapshot* before = nullptr;
  const std::vector<std::uint64_t>* bytes = nullptr;
  const std::vector<std::vector<std::uint64_t>>* elements = nullptr;
};

struct Measured {
  Lengths bytes{};
  std::array<std::vector<std::uint64_t>, kMembers> elements;
  std::array<bool, kMembers> unchanged{};  // found equal to its counterpart before
  // For a list measured element by element against its counterpart: how many elements it
  // lost at its front, and which of its elements equal the counterpart's (shifted by that).
  std::array<bool, kMembers> paired{};
  std::array<std::size_t, kMembers> shift{};
  std::array<std::vector<char>, kMembers> same;
};

// One member as the document holds it, one level in. A list is measured element by
// element ("\n    " and the element two levels in, "," between, "[" and "\n  ]"), and an
// element equal to its counterpart before the change keeps its known length; a list
// that lost elements at its front (a bounded queue) is matched from where it now starts.
template <std::size_t I>
bool member_length(const ManagerSnapshot& s, const Known& known, Measured& out, std::string& error) {
  constexpr auto field = json::field_at<I>(SnapshotRecord::fields);
  constexpr auto member = std::remove_cvref_t<decltype(field)>::member;
  using Member = std::remove_cvref_t<decltype(s.*member)>;
  const Member& now = s.*member;
  const bool have = known.before && known.bytes && known.elements;
  const auto keep_known = [&] {
    // Its element lengths stay the known ones (take_lengths keeps them): a list of
    // thousands is not copied on every change.
    out.bytes[I] = (*known.bytes)[I];
    out.elements[I].clear();
    out.unchanged[I] = true;
    return true;
  };
  // A plain list that can be paired element by element is compared once, in the loop
  // below: comparing it whole first read every equal element twice (the receipt ledger,
  // thousands long, on each of a command's changes). A shared list compares by pointer.
  constexpr bool element_wise = IsList<Member>::value && !IsSharedList<Member>::value;
  const bool pairable = [&] {
    if constexpr (element_wise) return have && (*known.elements)[I].size() == (known.before->*member).size();
    else return false;
  }();
  // Numbers are always measured: the hand-over renumbers the generation in place.
  if (have && !std::is_arithmetic_v<Member> && !pairable && now == known.before->*member) return keep_known();
  if constexpr (IsList<Member>::value) {
    std::vector<std::uint64_t>& lengths = out.elements[I];
    lengths.assign(now.size(), 0);
    const Member* old = have ? &(known.before->*member) : nullptr;
    const std::vector<std::uint64_t>* old_lengths = have ? &(*known.elements)[I] : nullptr;
    if (old && old_lengths->size() != old->size()) old = nullptr;
    std::size_t shift = 0;
    if (old && !now.empty()) {
      const std::size_t reach = std::min<std::size_t>(old->size(), 64);
      for (std::size_t k = 0; k < reach; ++k) {
        if ((*old)[k] == now.front()) {
          shift = k;
          break;
        }
      }
    }
    std::uint64_t total = now.empty() ? 2 : 5 + (now.size() - 1);
    std::vector<char>& same = out.same[I];
    out.paired[I] = old != nullptr;
    out.shift[I] = shift;
    same.assign(old ? now.size() : 0, 0);
    for (std::size_t i = 0; i < now.size(); ++i) {
      const std::size_t j = i + shift;
      if (old && j < old->size() && (*old)[j] == now[i]) {
        lengths[i] = (*old_lengths)[j];
        same[i] = 1;
      } else {
        std::uint64_t n = 0;
        if (!value_length(now[i], field.options, 2, n, error)) return false;
        lengths[i] = 5 + n;
      }
      total += lengths[i];
    }
    if (pairable && shift == 0 && now.size() == old->size() && std::all_of(same.begin(), same.end(), [](char c) {
          return c != 0;
        }))
      return keep_known();
    out.bytes[I] = total;
    return true;
  } else {
    out.elements[I].clear();
    return value_length(now, field.options, 1, out.bytes[I], error);
  }
}

// "\n  " + the quoted key + ": " before each member, "," between them, "{" and "\n}".
std::uint64_t document_overhead() {
  static const std::uint64_t overhead = [] {
    std::uint64_t n = 3 + (kMembers - 1);
    json::for_each_field(SnapshotRecord::fields, [&](const auto& f) {
      std::string quoted;
      json::append_escaped(quoted, f.key);
      n += 3 + quoted.size() + 2;
    });
    return n;
  }();
  return overhead;
}

template <std::size_t... I>
bool member_lengths(const ManagerSnapshot& s, const Known& known, Measured& out, std::string& error,
                    std::index_sequence<I...>) {
  return (member_length<I>(s, known, out, error) && ...);
}

// The document's length from its members' (no limit).
Outcome<std::uint64_t> measure_lengths(const ManagerSnapshot& s, const Known& known, Measured& out) {
  std::string error;
  if (!member_lengths(s, known, out, error, std::make_index_sequence<kMembers>{})) return refuse(error);
  std::uint64_t total = document_overhead();
  for (std::uint64_t n : out.bytes) total += n;
  return total;
}

// The length, or the size gate's refusal with the largest contributors.
Outcome<std::uint64_t> refuse_over_gate_limit(const ManagerSnapshot& s, std::uint64_t total) {
  if (total <= kSnapshotGateLimit) return total;
  std::array<std::pair<std::string_view, std::uint64_t>, 5> sections{{
      {"tasks", compact_section_bytes(s.tasks)},
      {"deliveries", compact_section_bytes(s.deliveries)},
      {"receipts", compact_section_bytes(s.receipts)},
      {"outcomes", compact_section_bytes(s.outcomes)},
      {"audit", compact_section_bytes(s.audit)},
  }};
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return refuse("refused, no effect: manager_snapshot_candidate gate limit=" + std::to_string(kSnapshotGateLimit) +
                " actual=" + std::to_string(total) + "; largest contributors: " + std::string(sections[0].first) +
                "=" + std::to_string(sections[0].second) + " bytes, " + std::string(sections[1].first) + "=" +
                std::to_string(sections[1].second) + " bytes");
}

Outcome<std::uint64_t> measure(const ManagerSnapshot& s, const Known& known, Measured& out) {
  auto length = measure_lengths(s, known, out);
  if (!length) return length;
  return refuse_over_gate_limit(s, *length);
}

}  // namespace

Outcome<std::uint64_t> gate_snapshot_candidate(const ManagerSnapshot& s) {
  Measured measured;
  return measure(s, Known{}, measured);
}

bool is_gate_limit_refusal(std::string_view text) { return text.find(" gate limit=") != std::string_view::npos; }

// --- the gate ----------------------------------------------------------------------

namespace {

// What the gate knows of its undo copy's lengths.
Known known_of_undo(const ManagerRuntime& rt) {
  const auto& l = rt.section_lengths;
  if (!l.known || l.bytes.size() != kMembers || l.elements.size() != kMembers) return Known{};
  return Known{&rt.undo_scratch, &l.bytes, &l.elements};
}

// Brings a list to `from` when it is the counterpart the measurement matched `from`
// against: drops what `from` lost at its front and assigns only the elements that differ.
template <class List>
void copy_changed_elements(List& to, const List& from, bool paired, std::size_t shift, const std::vector<char>& same) {
  if (!paired || same.size() != from.size() || shift > to.size()) {
    to = from;
    return;
  }
  to.erase(to.begin(), to.begin() + static_cast<std::ptrdiff_t>(shift));
  auto at = to.begin();
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (at == to.end()) {
      to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(i), from.end());
      return;
    }
    if (!same[i]) *at = from[i];
    ++at;
  }
  to.erase(at, to.end());
}

// A shared list is brought over by sharing it: the copy then compares equal by pointer.
template <class T>
void copy_changed_elements(SharedList<T>& to, const SharedList<T>& from, bool, std::size_t, const std::vector<char>&) {
  to = from;
}

// Whether a receipt holds a JSON value (a connection's free-form configuration, the one
// an action holds): JSON values compare 1 equal to 1.0, so equality does not tell that
// such a receipt is the same.
bool holds_json_value(const Receipt& receipt) {
  return std::holds_alternative<actions::RegisterConnection>(receipt.command.action);
}

// Brings the copy's receipts to the live ones like any other list, but assigns every
// receipt holding a JSON value even when it compared equal. The ledger holds up to 4,096
// receipts, and a change touches one or two of them.
void copy_changed_receipts(std::vector<Receipt>& to, const std::vector<Receipt>& from, bool unchanged, bool paired,
                           std::size_t shift, const std::vector<char>& same) {
  if (unchanged && to.size() == from.size()) {
    for (std::size_t i = 0; i < from.size(); ++i)
      if (holds_json_value(from[i])) to[i] = from[i];
    return;
  }
  if (!paired || same.size() != from.size()) {
    to = from;
    return;
  }
  std::vector<char> kept = same;
  for (std::size_t i = 0; i < from.size(); ++i)
    if (kept[i] && holds_json_value(from[i])) kept[i] = 0;
  copy_changed_elements(to, from, paired, shift, kept);
}

// Brings the undo copy to the live snapshot, assigning only the members the measurement
// did not find equal to the copy's (and the receipts holding JSON values, see above).
template <std::size_t... I>
void copy_changed_members(ManagerSnapshot& to, const ManagerSnapshot& from, const Measured& measured,
                          std::index_sequence<I...>) {
  // Every member but the plan index is a document field; a new member must be brought
  // over here too, and this binding stops the build until it is.
  [[maybe_unused]] const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18,
                                m19, m20, m21, m22, m23, plan_index] = from;
  static_assert(kMembers == 24);
  auto copy = [&]<std::size_t M>() {
    constexpr auto member = std::remove_cvref_t<decltype(json::field_at<M>(SnapshotRecord::fields))>::member;
    using Member = std::remove_cvref_t<decltype(from.*member)>;
    constexpr bool holds_json = std::is_same_v<Member, decltype(ManagerSnapshot::remote_commands)>;
    if constexpr (holds_json) {
      copy_changed_receipts(to.*member, from.*member, measured.unchanged[M], measured.paired[M], measured.shift[M],
                            measured.same[M]);
    } else if (measured.unchanged[M]) {
      return;
    } else if constexpr (IsList<Member>::value) {
      copy_changed_elements(to.*member, from.*member, measured.paired[M], measured.shift[M], measured.same[M]);
    } else {
      to.*member = from.*member;
    }
  };
  (copy.template operator()<I>(), ...);
  to.plan_index = from.plan_index;
}

// The position of a snapshot member among the document's fields.
template <auto Member, std::size_t I = 0>
constexpr std::size_t field_index() {
  static_assert(I < kMembers, "not a document field");
  using Field = std::remove_cvref_t<decltype(json::field_at<I>(SnapshotRecord::fields))>;
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(Field::member)>, decltype(Member)>) {
    if constexpr (Field::member == Member) return I;
    else return field_index<Member, I + 1>();
  } else {
    return field_index<Member, I + 1>();
  }
}

// What the live snapshot may differ in from the last one the gate validated: what the
// measurement found changed against the undo copy, and what the copy itself may differ in.
SnapshotChanges changes_since_validated(const ManagerRuntime& rt, const Measured& measured) {
  const auto& unvalidated = rt.undo_unvalidated;
  auto changed = [&]<auto Member>() {
    constexpr std::size_t i = field_index<Member>();
    return unvalidated[i] || !measured.unchanged[i];
  };
  SnapshotChanges c;
  c.remote_commands = changed.template operator()<&ManagerSnapshot::remote_commands>();
  c.handoffs = changed.template operator()<&ManagerSnapshot::handoffs>();
  c.managers = changed.template operator()<&ManagerSnapshot::managers>();
  c.agents = changed.template operator()<&ManagerSnapshot::agents>();
  c.templates = changed.template operator()<&ManagerSnapshot::templates>();
  c.tasks = changed.template operator()<&ManagerSnapshot::tasks>();
  c.task_step_journals = changed.template operator()<&ManagerSnapshot::task_step_journals>();
  c.deliveries = changed.template operator()<&ManagerSnapshot::deliveries>();
  c.pending_events = changed.template operator()<&ManagerSnapshot::pending_events>();
  c.launches = changed.template operator()<&ManagerSnapshot::launches>();
  c.receipts = changed.template operator()<&ManagerSnapshot::receipts>() ||
               changed.template operator()<&ManagerSnapshot::receipt_tombstones>() ||
               changed.template operator()<&ManagerSnapshot::receipt_namespaces>() ||
               changed.template operator()<&ManagerSnapshot::payload_diagnostics>();
  // The copy's receipt members are the validated ones unless something outside the gate
  // changed them since.
  const bool copy_validated = !unvalidated[field_index<&ManagerSnapshot::receipts>()] &&
                              !unvalidated[field_index<&ManagerSnapshot::receipt_tombstones>()] &&
                              !unvalidated[field_index<&ManagerSnapshot::receipt_namespaces>()];
  if (copy_validated) c.receipts_before = &rt.undo_scratch;
  return c;
}

// Called only with a measurement against the copy's known lengths, or one of every member
// (whose unchanged marks are all clear).
void take_lengths(ManagerRuntime& rt, Measured& measured) {
  auto& l = rt.section_lengths;
  const bool had = l.known && l.elements.size() == kMembers;
  l.known = true;
  l.bytes.assign(measured.bytes.begin(), measured.bytes.end());
  l.elements.resize(kMembers);
  for (std::size_t i = 0; i < kMembers; ++i)
    if (!(had && measured.unchanged[i])) l.elements[i] = std::move(measured.elements[i]);
}

}  // namespace

namespace detail {

void prepare_undo(ManagerRuntime& rt) {
  // The lengths of the live snapshot, measured against the old copy (whatever changed
  // since, in the gate or outside it, is encoded), become those of the new copy.
  Measured measured;
  const Known known = known_of_undo(rt);
  auto length = measure_lengths(rt.snapshot, known, measured);
  if (length && known.before == &rt.undo_scratch) {
    // Whatever changed since the copy was last brought up (outside the gate) is not
    // known to be valid any more.
    for (std::size_t i = 0; i < kMembers; ++i)
      if (!measured.unchanged[i]) rt.undo_unvalidated.set(i);
    copy_changed_members(rt.undo_scratch, rt.snapshot, measured, std::make_index_sequence<kMembers>{});
  } else {
    rt.undo_scratch = rt.snapshot;
    rt.undo_unvalidated.set();
  }
  if (!length) {
    rt.section_lengths.known = false;
    return;
  }
  take_lengths(rt, measured);
}

std::optional<std::string> keep_gated_change(ManagerRuntime& rt) {
  evict_delivery_payloads(rt.snapshot);
  // One comparison with the undo copy tells both what to validate again and what to
  // measure; validation keeps the first word: its text comes before an encoding or size
  // refusal.
  Measured measured;
  const Known known = known_of_undo(rt);
  auto length = measure_lengths(rt.snapshot, known, measured);
  if (auto valid = validate_manager_snapshot(rt.snapshot, changes_since_validated(rt, measured)); !valid)
    return valid.error();
  if (!length) return length.error();
  auto bytes = refuse_over_gate_limit(rt.snapshot, *length);
  if (!bytes) return bytes.error();
  // The kept state is the validated one now: the copy takes over what changed, so the
  // next change compares with (and validates against) it.
  if (known.before == &rt.undo_scratch) {
    copy_changed_members(rt.undo_scratch, rt.snapshot, measured, std::make_index_sequence<kMembers>{});
  } else {
    rt.undo_scratch = rt.snapshot;
  }
  rt.undo_unvalidated.reset();
  take_lengths(rt, measured);
  evict_delivery_payloads(rt.snapshot);
  rt.revision = saturating_increment(rt.revision);
  rt.dirty = true;
  rt.measured_size = SizeRecord{rt.revision, *bytes};
  return std::nullopt;
}

void undo_gated_change(ManagerRuntime& rt) {
  // The copy is the state from before the change, which passed validation then: it is
  // put back exactly, never a half-done change kept because a check refused the copy.
  // It is copied back, not swapped, so it keeps the lengths the gate knows of it.
  rt.snapshot = rt.undo_scratch;
  const std::uint64_t before = rt.revision;
  rt.revision = saturating_increment(rt.revision);
  // The state is the one of the revision before: what was measured or saved of it still
  // holds, so a refused change leaves no "update pending" behind.
  if (rt.measured_size && rt.measured_size->revision == before) rt.measured_size->revision = rt.revision;
  if (rt.saved_size && rt.saved_size->revision == before) rt.saved_size->revision = rt.revision;
}

}  // namespace detail

Outcome<std::uint64_t> measure_live_snapshot(ManagerRuntime& rt) {
  Measured measured;
  return measure(rt.snapshot, known_of_undo(rt), measured);
}

void note_live_change(ManagerRuntime& rt) {
  evict_delivery_payloads(rt.snapshot);
  rt.revision = saturating_increment(rt.revision);
  rt.dirty = true;
}

// --- gauge and view ----------------------------------------------------------------

SnapshotGauge save_status(const ManagerRuntime& rt) {
  SnapshotGauge g;
  g.limit = kSnapshotGaugeLimit;
  if (rt.measured_size && rt.measured_size->revision == rt.revision) {
    g.bytes = rt.measured_size->bytes;
    g.pending = false;
  } else if (rt.saved_size) {
    g.bytes = rt.saved_size->bytes;
    g.pending = rt.saved_size->revision != rt.revision;
  } else {
    g.pending = true;
  }
  return g;
}

std::shared_ptr<const ManagerView> cached_manager_view(ManagerRuntime& rt) {
  if (!rt.view || rt.view->revision != rt.revision) {
    // A view nobody else holds any more is refilled in place, reusing its storage; a held
    // one is never changed.
    std::shared_ptr<ManagerView> view = rt.view.use_count() == 1 ? std::const_pointer_cast<ManagerView>(rt.view)
                                                                 : std::make_shared<ManagerView>();
    rt.view.reset();
    view->snapshot = rt.snapshot;
    view->task_positions.clear();
    view->agent_positions.clear();
    view->task_positions.reserve(view->snapshot.tasks.size());
    for (std::size_t i = 0; i < view->snapshot.tasks.size(); ++i)
      view->task_positions.emplace(view->snapshot.tasks[i].id, i);
    view->agent_positions.reserve(view->snapshot.agents.size());
    for (std::size_t i = 0; i < view->snapshot.agents.size(); ++i)
      view->agent_positions.emplace(view->snapshot.agents[i].id, i);
    view->revision = rt.revision;
    rt.view = std::move(view);
  }
  return rt.view;
}

std::shared_ptr<const SnapshotGauge> cached_snapshot_gauge(ManagerRuntime& rt) {
  if (!rt.gauge_cache || rt.gauge_revision != rt.revision || rt.gauge_measured != rt.measured_size ||
      rt.gauge_saved != rt.saved_size) {
    rt.gauge_cache = std::make_shared<const SnapshotGauge>(save_status(rt));
    rt.gauge_revision = rt.revision;
    rt.gauge_measured = rt.measured_size;
    rt.gauge_saved = rt.saved_size;
  }
  return rt.gauge_cache;
}

std::uint64_t wall_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t wall_now_seconds() { return wall_now_ms() / 1000; }

}  // namespace kestrane::manager
