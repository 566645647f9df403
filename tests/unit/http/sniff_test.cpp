/*
 * Feeds byte strings to http::DetectContentType and compares the content type it returns with the
 * expected one, using a single table of pairs that one loop walks. Nothing is read from disk and
 * no state passes between rows, so a rule is covered by adding a row. Many rows come as near
 * misses beside a match, which pins where a signature stops applying as well as where it starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/sniff.hpp"

namespace {

using namespace std::string_literals;

// A std::string holds the input because many rows contain NUL bytes. Those rows use the s suffix:
// a plain literal would be cut at its first NUL on conversion.
struct SniffCase {
  std::string data;
  std::string_view type;
};

// Wraps a document type in the same fixed bytes before and after it, so the "webm" and "matroska"
// rows differ only in that name. A different answer for them must therefore come from the name and
// not from the leading signature.
std::string Ebml(std::string_view doc_type) {
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"
         "\x42\x82\x88"s +
         std::string(doc_type) + "\x42\x87\x81\x04"s;
}

TEST(DetectContentType, FollowsTheSniffingTable) {
  // Puts "LP" at offsets 34 and 35 of a 36-byte string, so the type can be found only by looking
  // at that position and not at the start.
  const std::string eot_head = std::string(34, '\x07') + "LP";
  // Literals such as "\x0c" "cr" are split because a hex escape takes in all hex digits that
  // follow it; unsplit, the c would become part of the escape. The rows of 512 letters or spaces
  // put the telling bytes just past offset 511, where they no longer count. In the MP4 rows the
  // first four bytes are the box size: 0x18 is 24, the full length of those strings, while 0x1A
  // (26, not a multiple of four) and 0x40 (64, more than the 12 bytes present) are refused.
  const SniffCase cases[] = {
      // Text or binary.
      {"", "text/plain; charset=utf-8"},
      {"Hello, world\n", "text/plain; charset=utf-8"},
      {"{\"amount\":\"1.00\"}", "text/plain; charset=utf-8"},
      {"tab\tff\x0c"
       "cr\r esc\x1b",
       "text/plain; charset=utf-8"},
      {"a\x00"s, "application/octet-stream"},
      {"a\x0b", "application/octet-stream"},
      {"a\x1c", "application/octet-stream"},
      {std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
      // Longer texts are scanned by the word: a binary byte anywhere in one, line ends and
      // non-ASCII bytes beside it.
      {"\x01"
       "abcdefghijklmno",
       "application/octet-stream"},
      {"abcdefg\x1f"
       "hijklmno",
       "application/octet-stream"},
      {"0123456789abcdef\x08", "application/octet-stream"},
      {"line one\nline two\r\n\tand \x0c more\x1b, still text", "text/plain; charset=utf-8"},
      {"成功支付返回订单号: [abc]\n", "text/plain; charset=utf-8"},
      {"\x7f\x80\xff\xfe\xc3\xa9\xe4\xb8\xad\n\t\r\x0c\x1b !~", "text/plain; charset=utf-8"},
      {"\xe6\x88\x90\xe5\x8a\x9f\n\x0e", "application/octet-stream"},
      // HTML: any case, after whitespace, ending in a space or ">".
      {"<!DOCTYPE HTML><p>", "text/html; charset=utf-8"},
      {" \t\r\n\x0c<!doctype html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<head ", "text/html; charset=utf-8"},
      {"<script>", "text/html; charset=utf-8"},
      {"<iframe>", "text/html; charset=utf-8"},
      {"<h1>", "text/html; charset=utf-8"},
      {"<div>", "text/html; charset=utf-8"},
      {"<font>", "text/html; charset=utf-8"},
      {"<table>", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<style>", "text/html; charset=utf-8"},
      {"<title>", "text/html; charset=utf-8"},
      {"<b>", "text/html; charset=utf-8"},
      {"<body>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<html\x00"s, "application/octet-stream"},
      {"<html", "text/plain; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<h2>", "text/plain; charset=utf-8"},
      {"x<html>", "text/plain; charset=utf-8"},
      {std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
      {"<html>\x00\x01"s, "text/html; charset=utf-8"},
      // XML, PDF, PostScript.
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"\n <?xml", "text/xml; charset=utf-8"},
      {"<?XML", "text/plain; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte order marks.
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      // Images.
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM\x36\x00"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\x00\x00\x00WEBPXX"s, "application/octet-stream"},
      {"\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xDB", "image/jpeg"},
      // Audio and video.
      {".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"FORM\x00\x00\x10\x00"
       "AIFF"s,
       "audio/aiff"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"OggS\x01"s, "application/octet-stream"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isommp42"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00"
       "isommp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00"
       "isomavc1"s,
       "application/octet-stream"},
      {"\x00\x00\x00\x1A"
       "ftypmp42\x00\x00\x00\x00"
       "isommp42\x00\x00"s,
       "application/octet-stream"},
      {"\x00\x00\x00\x40"
       "ftypmp42"s,
       "application/octet-stream"},
      {Ebml("webm"), "video/webm"},
      {Ebml("matroska"), "application/octet-stream"},
      // Fonts.
      {eot_head, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0c"s, "font/ttf"},
      {"OTTO\x00\x0a"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
  };
  for (const SniffCase& c : cases) {
    // PrintToString escapes control bytes, so a failing binary row can be told from the others in
    // the log. EXPECT_EQ lets the remaining rows run after a failure.
    EXPECT_EQ(http::DetectContentType(c.data), c.type) << testing::PrintToString(c.data);
  }
}

}  // namespace
