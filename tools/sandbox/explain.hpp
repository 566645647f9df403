#pragma once
// The signature explainer: the text a payment request or a notification is signed over, part by
// part, set against the digest and the text a merchant's code produced, with the first byte at
// which they differ and, when it is a known pitfall, why. Nothing it returns holds the appkey,
// nor tells how much of a text at the appkey's place is the appkey (right_text.hpp).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sandbox {

enum class Recipe { kRequest, kNotification };

std::string_view RecipeName(Recipe recipe);  // "request", "notification"
std::optional<Recipe> RecipeNamed(std::string_view name);
// The fields a merchant gives for recipe, "key" included.
std::span<const std::string_view> RecipeFields(Recipe recipe);

inline constexpr std::size_t kMaxExplainValue = 4096;   // a field, the digest, the text
inline constexpr std::size_t kMaxExplainPaste = 16384;  // pasted fields, the text in hex
inline constexpr std::size_t kMaxExplainTotal = 65536;  // all of one request

using FieldList = std::vector<std::pair<std::string, std::string>>;

struct ExplainInput {
  Recipe recipe = Recipe::kNotification;
  FieldList fields;  // under a name given twice, the first value counts
  std::optional<std::string> digest;
  std::optional<std::string> text;  // the bytes the merchant's code hashed
};

struct InputError {
  unsigned status;  // 400, or 413 past kMaxExplainTotal
  std::string message;
};

// The input from name=value pairs as the page's form and the command give them: "recipe",
// "fields" (a pasted query string or JSON object of strings, which replaces the single fields),
// "digest", "text" or "text_hex", and the recipes' field names. Empty digest and text count as
// not given.
std::variant<ExplainInput, InputError> ReadExplainInput(const FieldList& values);

// Bytes as shown: printable UTF-8 text as it stands, other bytes (and "\") as \xNN, the appkey
// as a label.
struct ShownPiece {
  enum Kind { kText, kBytes, kSecret } kind;
  std::string text;
};
using Shown = std::vector<ShownPiece>;
std::string ShownText(const Shown& shown);  // the pieces joined, a secret as ‹label›
// bytes as shown, appkey (in any case) wherever it stands as a label.
Shown ShowBytes(std::string_view bytes, std::string_view appkey);

// Whether bytes hold appkey in any case, as it is or in UTF-16, so that they must not be written
// back as they are.
bool HoldsKey(std::string_view bytes, std::string_view appkey);

struct ExplainedPart {
  std::string name;
  std::size_t length = 0;
  Shown shown;
  bool secret = false;
  bool missing = false;  // not given: signed as empty
};

struct DigestCheck {
  std::string source;  // "digest", or "key" when the fields' key is checked
  Shown shown;
  bool matches = false;
  bool matches_ignoring_case = false;
  std::string reason;  // empty when it matches
};

struct TextCheck {
  std::size_t length = 0;
  std::string md5;
  bool matches = false;
  std::size_t first_difference = 0;  // byte offset from 0; the appkey's start when it differs there
  std::string part;                  // the right text's part there; empty past its end
  std::string reason;                // empty when not recognised
  Shown right_before, right_after;   // the right text split at first_difference
  Shown given_before, given_after;
};

struct Explanation {
  Recipe recipe = Recipe::kNotification;
  std::vector<ExplainedPart> parts;
  std::vector<std::string> extra;  // fields given that take no part
  std::size_t length = 0;
  Shown text;
  std::string digest;
  std::optional<DigestCheck> digest_check;
  std::optional<TextCheck> text_check;
};

Explanation Explain(const ExplainInput& input, std::string_view appkey);

// Whether what the merchant gave disagrees with the right signature.
bool AnyMismatch(const Explanation& explanation);

}  // namespace sandbox
