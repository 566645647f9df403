#pragma once
// The right text of a signature, as the explainer holds a merchant's text against it. The appkey's
// stretch is seen only whole: a comparison that covers part of it fails whatever the bytes, one
// that covers all of it compares the key at once (in constant time), and no byte of it is handed
// out. Nothing the explainer says can then depend on how much of a guessed key is right.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/payment.hpp"

namespace sandbox {

class RightText {
 public:
  explicit RightText(std::vector<SignedPart> parts);

  const std::vector<SignedPart>& parts() const { return parts_; }
  std::size_t start(std::size_t part) const { return starts_[part]; }
  std::size_t end(std::size_t part) const { return ends_[part]; }
  std::size_t size() const { return text_.size(); }
  std::size_t key_start() const { return key_start_; }
  std::size_t key_end() const { return key_end_; }
  bool InKey(std::size_t at) const { return at >= key_start_ && at < key_end_; }
  std::string Digest() const;

  // The part that holds byte at (the first non-empty one starting there); parts().size() past
  // the end.
  std::size_t PartAt(std::size_t at) const;
  // "at the start", "after \"orderid\"", "inside \"orderid\"", "at the end".
  std::string Where(std::size_t at) const;
  // "part 2 \"keystring1\"".
  std::string Numbered(std::size_t part) const;

  // The byte at, unless it is the key's or past the end.
  std::optional<unsigned char> ByteAt(std::size_t at) const;
  // The bytes [from, to), unless they are the key's in part.
  std::optional<std::string_view> Bytes(std::size_t from, std::size_t to) const;

  // Whether given[j, j+n) is the right text's [k, k+n).
  bool Agrees(std::string_view given, std::size_t j, std::size_t k, std::size_t n,
              bool ignoring_case = false) const;
  // Whether given holds part's bytes at j.
  bool Holds(std::string_view given, std::size_t j, std::size_t part,
             bool ignoring_case = false) const;
  bool Equals(std::string_view given, bool ignoring_case = false) const;
  // Whether given from j goes on as the right text from k: for some bytes (16, or the whole key
  // when they reach into it), or to the end with nothing after but white space. Never from
  // inside the key.
  bool Resyncs(std::string_view given, std::size_t j, std::size_t k) const;
  // The first byte at which given differs, where the key counts as one: a given text that has
  // anything else at the key's place differs at the key's start, however much of it matches.
  std::size_t FirstDifference(std::string_view given) const;

 private:
  std::vector<SignedPart> parts_;
  std::vector<std::size_t> starts_, ends_;
  std::string text_;
  std::size_t key_start_ = 0, key_end_ = 0;
};

}  // namespace sandbox
