#pragma once
// The slips the explainer recognises in a merchant's text: a table of small checks, each looking
// at where the text first differs from the right one and naming the slip it sees there, with how
// to put it right. They see the right text through RightText, so that none can tell how much of
// a guessed key is right.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/explain.hpp"
#include "sandbox/right_text.hpp"

namespace sandbox {

struct Comparison {
  const RightText& right;
  std::string_view given;   // the merchant's text
  std::size_t at;           // right.FirstDifference(given)
  const FieldList& others;  // the fields given that take no part, for their values
  Recipe recipe;

  // Whether the text differs at the key's place.
  bool AtKey() const { return at == right.key_start() && right.key_end() > right.key_start(); }
};

// The first slip a check recognises, in words; empty when none does.
std::string RecogniseSlip(const Comparison& c);

// The stretch [first, second) of the given text that stands at the key's place when it differs
// there, to be shown as a label: it may be another environment's key.
std::optional<std::pair<std::size_t, std::size_t>> StandInForKey(const Comparison& c);

}  // namespace sandbox
