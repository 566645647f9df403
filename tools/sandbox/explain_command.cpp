/*
 * Runs the signature explainer from the command line and prints its result as plain text.
 * RunExplain gathers the arguments into the name=value pairs that ReadExplainInput takes, reading
 * files named by options on the way, then loads the appkey, checks the pairs and calls Explain. A
 * bad argument is therefore reported before a bad config file, and that before bad field values.
 * ExplanationText only lays out an Explanation whose key is already masked, and AnyMismatch
 * decides between status 0 and 1.
 */
#include "sandbox/explain_command.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "platform/console.hpp"
#include "sandbox/config_check.hpp"

namespace sandbox {
namespace {

// The whole file, or stdin for "-"; nothing when it cannot be read. Read up to one byte past the
// input cap, so that the cap refuses it.
std::optional<std::string> ReadInputFile(std::string_view path) {
  std::string bytes;
  // A file shorter than the buffer sets the stream's fail bit, which is no error here: gcount
  // tells how many bytes came, and the buffer is cut to that. An empty file gives an empty string,
  // not a failure.
  auto read = [&](std::istream& in) {
    bytes.resize(kMaxExplainTotal + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  };
  if (path == "-") {
    read(std::cin);
    return bytes;
  }
  // Binary mode keeps \r\n as two bytes on Windows; translated line ends would change the length
  // and MD5 of the text being checked. The path is taken as UTF-8.
  std::ifstream file(std::filesystem::u8path(std::string(path)), std::ios::binary);
  if (!file) return std::nullopt;
  read(file);
  return bytes;
}

std::string Verdict(bool matches) { return matches ? "matches" : "does not match"; }

}  // namespace

std::string_view ExplainUsageText() {
  return "usage: paydesk-sandbox explain [--config PATH] [--recipe request|notification]\n"
         "                               [--fields TEXT | --fields-file PATH] [NAME=VALUE ...]\n"
         "                               [--digest HEX] [--text TEXT | --text-file PATH |\n"
         "                                --text-hex HEX]\n"
         "\n"
         "Shows the text a signature is made of, part by part, and its digest, against the\n"
         "digest and the text your code made; the appkey comes from the config file and is never\n"
         "shown.\n"
         "  --config PATH       INI file with appkey in [user] (default ./config.ini)\n"
         "  --recipe NAME       request (/pay) or notification (/nodify); guessed from the fields\n"
         "  NAME=VALUE          one field, its value as your code has it (decoded)\n"
         "  --fields TEXT       all fields: a query string, form body or JSON object of strings\n"
         "  --fields-file PATH  the same from a file (\"-\": standard input)\n"
         "  --digest HEX        the digest your code computed\n"
         "  --text TEXT         the text your code hashed (--text-file: its exact bytes;\n"
         "  --text-hex HEX       --text-hex: in hexadecimal)\n"
         "Exit status: 0 when what you gave matches, 1 when it does not, 2 for bad input.\n";
}

// From the digest on, each block opens with its line break instead of closing with one, so the
// result has no newline at its end.
std::string ExplanationText(const Explanation& e) {
  std::string text =
      "recipe: " + std::string(RecipeName(e.recipe)) + " signature\nparts, in order:\n";
  for (std::size_t k = 0; k < e.parts.size(); ++k) {
    const ExplainedPart& part = e.parts[k];
    std::string name = part.name;
    // Pads to 24 columns; the max keeps a longer name from being cut.
    name.resize(std::max<std::size_t>(name.size(), 24), ' ');
    // One space fewer from part 10 on, so that "9" and "10" leave the names in the same column.
    text += "  " + std::to_string(k + 1) + (k < 9 ? "  " : " ") + name +
            (part.secret ? ShownText(part.shown)
                         : "\"" + ShownText(part.shown) + "\" (" + std::to_string(part.length) +
                               " bytes)") +
            (part.missing ? " not given: signed as empty" : "") + "\n";
  }
  if (!e.extra.empty()) {
    text += "taking no part:";
    for (const std::string& name : e.extra) text += " " + name;
    text += "\n";
  }
  text += "text (" + std::to_string(e.length) + " bytes): " + ShownText(e.text) + "\n";
  text += "right digest: " + e.digest;
  if (const auto& d = e.digest_check) {
    text += "\nyour " + std::string(d->source == "digest" ? "digest" : "key") + ": " +
            ShownText(d->shown) + " " + Verdict(d->matches);
    if (!d->matches)
      text += std::string("; ignoring case it ") +
              (d->matches_ignoring_case ? "matches" : "does not") + "\n  " + d->reason;
  }
  if (const auto& t = e.text_check) {
    text += "\nyour text (" + std::to_string(t->length) + " bytes, MD5 " + t->md5 +
            "): " + (t->matches ? "the right text" : "differs");
    // ">>>" marks the split. In the merchant's text it can stand before the byte named here, when
    // that byte lies within a masked stretch.
    if (!t->matches) {
      text += " first at byte " + std::to_string(t->first_difference) + " (from 0)" +
              (t->part.empty() ? ", past the right text's end" : ", in part " + t->part);
      if (!t->reason.empty()) text += "\n  " + t->reason;
      text += "\n  right: " + ShownText(t->right_before) + " >>> " + ShownText(t->right_after) +
              "\n  yours: " + ShownText(t->given_before) + " >>> " + ShownText(t->given_after);
    }
  }
  return text;
}

// Arguments are taken in order and the first bad one ends the run, so --help works only if nothing
// before it failed.
int RunExplain(std::span<const std::string_view> args) {
  std::string config_path = "./config.ini";
  FieldList values;
  auto fail = [](const std::string& message) {
    platform::WriteStderr("paydesk-sandbox explain: " + message + "\n");
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      platform::ConsoleLine(ExplainUsageText().substr(0, ExplainUsageText().size() - 1));
      return 0;
    }
    // Cut at the first "=", so note=a=b has the value "a=b". A word without "=" or with nothing
    // before it is refused.
    if (!arg.starts_with("--")) {
      std::size_t equals = arg.find('=');
      if (equals == std::string_view::npos || equals == 0)
        return fail("\"" + std::string(arg) + "\" is not NAME=VALUE\n" +
                    std::string(ExplainUsageText()));
      values.emplace_back(std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1)));
      continue;
    }
    // Without "=" find gives npos, and name is the whole argument. "--text=" then has an empty
    // value, which is not a missing one; otherwise the next argument is taken, even one that
    // starts with "--".
    std::string_view name = arg.substr(0, arg.find('='));
    std::optional<std::string_view> value;
    if (name.size() < arg.size())
      value = arg.substr(name.size() + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    if (!value) return fail(std::string(name) + " needs a value");
    if (name == "--config") {
      config_path = std::string(*value);
    } else if (name == "--recipe" || name == "--fields" || name == "--digest" || name == "--text" ||
               name == "--text-hex") {
      // Option names double as the input's names, apart from the dash in text-hex. A repeated
      // option is passed on each time, and ReadExplainInput settles which one counts.
      std::string key(name.substr(2));
      if (key == "text-hex") key = "text_hex";
      values.emplace_back(key, std::string(*value));
    } else if (name == "--fields-file" || name == "--text-file") {
      // The caps for single values still apply later: a --text-file of 5000 bytes is read whole
      // here and refused there, being over 4096.
      auto bytes = ReadInputFile(*value);
      if (!bytes) return fail("cannot read " + std::string(*value));
      values.emplace_back(name == "--fields-file" ? "fields" : "text", std::move(*bytes));
    } else {
      return fail("unknown argument \"" + std::string(arg) + "\"\n" +
                  std::string(ExplainUsageText()));
    }
  }
  auto credentials = LoadCredentials(config_path);
  if (!credentials) return fail(credentials.error().message);
  auto read = ReadExplainInput(values);
  // Only the message is used; 400 and 413 both end in exit status 2.
  if (auto* error = std::get_if<InputError>(&read)) return fail(error->message);
  Explanation explanation = Explain(std::get<ExplainInput>(read), credentials->appkey);
  platform::ConsoleLine(ExplanationText(explanation));
  return AnyMismatch(explanation) ? 1 : 0;
}

}  // namespace sandbox
