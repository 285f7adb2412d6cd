/*
 * Turns a provider's account report into ImGui text. For Codex, the JSON is first sorted into one
 * of three outcomes without drawing; the status block then draws a warning or the identity row,
 * followed by limits and credits. Other providers get their summary text and a note. The same
 * sorting decides whether a Codex account counts as signed in, so the warning drawn and the answer
 * given to callers agree.
 */
#include "inspector/account_status_block.h"

#include "console/usage_view.h"
#include "imgui.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::inspector {

namespace {

constexpr ui::Color kGreen = ui::Color::hex(0x00F5A0);
constexpr ui::Color kWarningColour = ui::Color::rgb(255, 178, 10);

void coloured(ui::Color colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  // The view may lack a terminating zero, so its length goes along; the fixed format also keeps a
  // percent sign in the text literal.
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

void small_wrapped(std::string_view text) {
  const ui::TextStyleSpec spec = ui::text_style(ui::TextStyle::Small);
  ui::ScopedFont font(spec.family, spec.size);
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
}

// Returns a pointer into the caller's JSON, valid while that object stays unchanged, or null when
// the value is no object, the key is missing or the member is not text. A null e-mail is thus
// skipped instead of throwing.
const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

AccountLine codex_account_line(const nlohmann::json& account) {
  if (!account.is_object()) return AccountLine::NotReported;
  auto unavailable = account.find("unavailable");
  // The type is tested before the read, so only a boolean true counts: {"unavailable": "yes"} and
  // an empty object both come out as Identity.
  if (unavailable != account.end() && unavailable->is_boolean() && unavailable->get<bool>())
    return AccountLine::Unavailable;
  return AccountLine::Identity;
}

bool account_not_signed_in(providers::ProviderCli cli, const codex::AccountStatus& status) {
  if (cli == providers::ProviderCli::Codex) return codex_account_line(status.account) == AccountLine::NotReported;
  // The other providers report free text, which is not judged here, so they never count as signed
  // out.
  return false;
}

void show_account_identity_row(const nlohmann::json& account) {
  const nlohmann::json* type = text_member(account, "type");
  const std::string line = "\xE2\x97\x8F " + (type ? type->get<std::string>() : std::string("Provider account"));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kGreen));
  ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
  if (const nlohmann::json* email = text_member(account, "email")) {
    ImGui::SameLine();
    ImGui::TextUnformatted(email->get_ref<const std::string&>().c_str());
  }
  if (const nlohmann::json* plan = text_member(account, "planType")) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMagenta));
    ImGui::TextUnformatted(plan->get_ref<const std::string&>().c_str());
    ImGui::PopStyleColor();
  }
}

void show_account_status_block(providers::ProviderCli cli, const codex::AccountStatus& status) {
  if (cli == providers::ProviderCli::Codex) {
    switch (codex_account_line(status.account)) {
      case AccountLine::NotReported: coloured(kWarningColour, kNoAccountReported); break;
      case AccountLine::Unavailable: coloured(kWarningColour, kAccountUnavailable); break;
      case AccountLine::Identity: show_account_identity_row(status.account); break;
    }
    console::show_account_limits(status.rate_limits);
    console::show_credits(status.rate_limits);
    return;
  }
  ImGui::TextWrapped("%s", status.summary.c_str());
  small_wrapped(cli == providers::ProviderCli::KiroCli ? kKiroCreditsNote : kOtherLimitsNote);
}

}  // namespace kestrane::inspector
