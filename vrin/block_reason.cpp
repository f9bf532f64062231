#include "vrin/block_reason.hpp"

#include <array>
#include <utility>

#include "text/json.hpp"
#include "vrin/changelog.hpp"

namespace vrin {

namespace {

// The host reads the tagged facts; the prose tells it what to ask the user and what each
// answer means. $REZAZU_PLUGIN_ROOT and $VRIN stay unexpanded: the host's shell knows
// them, and the text must not depend on where this installation lives.
constexpr std::string_view REASON_TEMPLATE =
    "<zor-version-changelog>\n"
    "vrin was updated from {old} to {new} since it was last used here.\n"
    "<old>{old}</old>\n"
    "<old_date>{old_date}</old_date>\n"
    "<new>{new}</new>\n"
    "<new_date>{new_date}</new_date>\n"
    "<step_count>{step_count}</step_count>\n"
    "<changelog_path>$REZAZU_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\n"
    "<invocation_for_remind>$VRIN version-remind {old}</invocation_for_remind>\n"
    "\n"
    "Before you stop, tell the user that vrin moved from {old} ({old_date}) to {new} "
    "({new_date}), {step_count} release(s) in all, and ask whether they want to hear what "
    "changed. Offer exactly these four answers:\n"
    "- \"Yes, full changelog\": read $REZAZU_PLUGIN_ROOT/CHANGELOG.md and go through every "
    "entry after {old} up to and including {new}.\n"
    "- \"Yes, highlights only\": read $REZAZU_PLUGIN_ROOT/CHANGELOG.md and sum up the few "
    "changes that matter most between {old} and {new}.\n"
    "- \"Remind me later\": run `$VRIN version-remind {old}` so that this announcement comes "
    "again at a later stop.\n"
    "- \"Skip\": say nothing more about this update; it will not be announced again.\n"
    "</zor-version-changelog>";

struct Substitution {
  std::string_view placeholder;
  std::string value;
};

// One pass from left to right: a value is never searched again, so a value that happens
// to contain a placeholder stays as it is.
std::string fill(std::string_view tmpl, const std::array<Substitution, 5>& substitutions) {
  std::string out;
  out.reserve(tmpl.size() + 128);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const Substitution* hit = nullptr;
    if (tmpl[pos] == '{') {
      for (const Substitution& s : substitutions) {
        if (tmpl.substr(pos).starts_with(s.placeholder)) hit = &s;
      }
    }
    if (hit != nullptr) {
      out += hit->value;
      pos += hit->placeholder.size();
    } else {
      out += tmpl[pos++];
    }
  }
  return out;
}

}  // namespace

std::string block_reason(const Version& old_version, const Version& new_version,
                         std::optional<std::string_view> changelog) {
  UpdateFacts facts;
  if (changelog) facts = read_update_facts(*changelog, old_version, new_version);
  return fill(REASON_TEMPLATE,
              {{{"{old}", std::string(old_version.text)},
                {"{new}", std::string(new_version.text)},
                {"{step_count}", std::to_string(facts.step_count)},
                {"{old_date}", std::move(facts.old_date)},
                {"{new_date}", std::move(facts.new_date)}}});
}

std::string block_decision(std::string_view reason) {
  const text::json::Value decision(
      text::json::Object{{"decision", "block"}, {"reason", std::string(reason)}});
  std::string out = text::json::to_compact(decision);
  out += '\n';
  return out;
}

}  // namespace vrin
