#pragma once
// `paydesk-sandbox explain`: the explainer on the command line, for scripts and for a merchant
// without a browser.
#include <span>
#include <string>
#include <string_view>

#include "sandbox/explain.hpp"

namespace sandbox {

std::string_view ExplainUsageText();

// The explanation as console text, the key masked.
std::string ExplanationText(const Explanation& explanation);

// Runs the command with args (those after "explain"): 0 when what was given matches (or nothing
// was given to compare), 1 on a mismatch, 2 when the arguments, input or config cannot be used.
int RunExplain(std::span<const std::string_view> args);

}  // namespace sandbox
