#include "sandbox/explain_page.hpp"

#include "http/form/form.hpp"
#include "http/redirect.hpp"
#include "platform/console.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/http_url.hpp"
#include "sandbox/page.hpp"
#include "sandbox/same_origin.hpp"
#include "text/json.hpp"

namespace sandbox {
namespace {

std::string Html(const Shown& shown) {
  std::string html;
  for (const ShownPiece& piece : shown) {
    if (piece.kind == ShownPiece::kText)
      html += http::HtmlEscape(piece.text);
    else if (piece.kind == ShownPiece::kBytes)
      html += "<span class=\"hex\">" + http::HtmlEscape(piece.text) + "</span>";
    else
      html += "<span class=\"secret\">‹" + http::HtmlEscape(piece.text) + "›</span>";
  }
  return html;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) {
    if (json.size() > 1) json += ",";
    json += text::JsonString(text);
  }
  return json + "]";
}

std::string_view RecipeTitle(Recipe recipe) {
  return recipe == Recipe::kRequest ? "支付请求（/pay 的 key）" : "支付通知（/nodify 的 key）";
}

std::string Verdict(bool matches) {
  return matches ? "<strong class=\"good\">一致</strong>" : "<strong class=\"bad\">不一致</strong>";
}

std::string Reason(std::string_view reason) {
  if (reason.empty()) return "";
  return "<p lang=\"en\">" + http::HtmlEscape(reason) + "</p>\n";
}

// The key's place in a text shown back in the form, which never holds the key itself; a text
// posted with the mark is checked with the key in its place.
constexpr std::string_view kKeyMark = "‹appkey›";

std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  for (std::size_t i = 0;;) {
    std::size_t at = text.find(from, i);
    out += text.substr(i, at - i);
    if (at == std::string_view::npos) return out;
    out += to;
    i = at + from.size();
  }
}

// What the form shows again of the boxes that are not single fields, so that a check can be
// repeated with one change. A value that holds the key is left out (the text: shown with the
// mark for the key, unless the key is there in another case too).
struct Typed {
  std::string fields, digest, text, text_hex;
};

Typed TypedAgain(const FieldList& values, const std::optional<std::string>& text,
                 std::string_view appkey) {
  Typed typed;
  for (const auto& [name, value] : values) {
    std::string* box = name == "fields"     ? &typed.fields
                       : name == "digest"   ? &typed.digest
                       : name == "text"     ? &typed.text
                       : name == "text_hex" ? &typed.text_hex
                                            : nullptr;
    if (!box || !box->empty()) continue;
    std::string shown = name == "text" ? Replaced(value, appkey, kKeyMark) : value;
    if (!HoldsKey(shown, appkey)) *box = std::move(shown);
  }
  // Hexadecimal digits can spell the key: the bytes they stand for decide.
  if (!typed.text_hex.empty() && (!text || HoldsKey(*text, appkey))) typed.text_hex.clear();
  return typed;
}

// A labelled box holding value: label_html is HTML already.
std::string Box(std::string_view label_html, std::string_view name, std::string_view value,
                bool multiline) {
  std::string html = "<label>" + std::string(label_html);
  if (multiline)
    return html + "<textarea name=\"" + std::string(name) + "\" rows=\"3\" spellcheck=\"false\">" +
           http::HtmlEscape(value) + "</textarea></label>\n";
  return html + "<input name=\"" + std::string(name) + "\" value=\"" + http::HtmlEscape(value) +
         "\" autocomplete=\"off\" spellcheck=\"false\"></label>\n";
}

// One box per field, refilled with what was given unless it holds the key.
std::string FormHtml(Recipe recipe, const FieldList& fields, const Typed& typed,
                     std::string_view appkey) {
  std::string html = "<nav class=\"note\" aria-label=\"签名\">";
  for (Recipe choice : {Recipe::kRequest, Recipe::kNotification}) {
    html += choice == Recipe::kRequest ? "" : " · ";
    html += "<a href=\"" + std::string(kExplainPath) +
            "?recipe=" + std::string(RecipeName(choice)) + "\"" +
            (choice == recipe ? " aria-current=\"page\"" : "") + ">" +
            std::string(RecipeTitle(choice)) + "</a>";
  }
  html += "</nav>\n<form method=\"post\" action=\"" + std::string(kExplainPath) +
          "\" class=\"card explain\">\n<input type=\"hidden\" name=\"recipe\" value=\"" +
          std::string(RecipeName(recipe)) +
          "\">\n<fieldset>\n<legend>字段（你的代码拿到的值，已解码）</legend>\n";
  for (std::string_view name : RecipeFields(recipe)) {
    std::string value;
    for (const auto& [field, given] : fields)
      if (field == name) {
        if (!HoldsKey(given, appkey)) value = given;
        break;
      }
    html += Box("<code>" + std::string(name) + "</code>", name, value, false);
  }
  html += "</fieldset>\n";
  html += Box("或粘贴全部字段：查询串、表单正文或 JSON 对象（如 /pay 回复的 <code>data</code>）",
              "fields", typed.fields, true);
  html += Box("你的代码算出的签名（可不填）", "digest", typed.digest, false);
  html += Box("你的代码签名的文本（可不填；其中的 appkey 显示为 <code>" + std::string(kKeyMark) +
                  "</code>，核对时按 appkey 计算）",
              "text", typed.text, true);
  html += Box("或该文本的十六进制（非 UTF-8 字节时）", "text_hex", typed.text_hex, false);
  html += "<button type=\"submit\" class=\"primary\">核对签名</button>\n</form>\n";
  return html;
}

void WriteExplainPage(http::Response& res, unsigned status, Recipe recipe, const FieldList& fields,
                      const Typed& typed, std::string_view results, std::string_view appkey) {
  std::string body =
      "<h1>签名核对</h1>\n<p class=\"note\">填入字段，看签名按什么顺序拼接哪些字节；"
      "再填入你的代码签名的文本，看第一个不同的字节在哪里。appkey 只显示长度。</p>\n";
  body += results;
  body += FormHtml(recipe, fields, typed, appkey);
  body += "<p class=\"note\"><a href=\"/events\">通知记录</a></p>\n";
  WritePage(res, status, "签名核对 · paydesk-sandbox", body);
}

std::string Summary(const Explanation& e) {
  std::string summary(RecipeName(e.recipe));
  if (e.digest_check)
    summary += std::string(", ") + e.digest_check->source +
               (e.digest_check->matches ? " matches" : " differs");
  if (e.text_check)
    summary += e.text_check->matches
                   ? ", text matches"
                   : ", text differs at byte " + std::to_string(e.text_check->first_difference);
  return summary;
}

void Explainer(http::Response& res, const http::Request& req, std::string_view appkey,
               const AcceptedHosts& hosts, bool json) {
  const std::string from = "explain from " + req.remote_address;
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    res.headers.Set("Allow", "GET, HEAD, POST");
    res.SetStatus(405);
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.Write("GET or POST the fields here\n");
    return;
  }
  if (FromAnotherSite(req, hosts)) {
    platform::ConsoleLine({from, "refused: sent from another site"});
    res.SetStatus(403);
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.Write("the explainer answers only its own page and clients outside a browser: open " +
              std::string(kExplainPath) + " from the address bar or the sandbox's pages\n");
    return;
  }
  FieldList values;
  const std::string_view length = req.headers.Get("Content-Length").value_or("");
  if (length.size() > 9 ||
      (!length.empty() && std::stoul(std::string(length)) > kMaxExplainTotal)) {
    // Over the cap whatever the values: refused before they are looked at.
    values.emplace_back("fields", std::string(kMaxExplainTotal + 1, ' '));
  } else {
    for (http::FormPair pair : http::ParseForm(req).values())
      values.emplace_back(std::string(pair.name), pair.name == "text" && !appkey.empty()
                                                      ? Replaced(pair.value, kKeyMark, appkey)
                                                      : std::string(pair.value));
  }
  auto read = ReadExplainInput(values);
  if (auto* error = std::get_if<InputError>(&read)) {
    platform::ConsoleLine({from, "refused:", error->message});
    if (json) {
      res.SetStatus(error->status);
      res.headers.Set("Content-Type", "application/json; charset=utf-8");
      res.headers.Set("Cache-Control", "no-store");
      res.Write(text::JsonObject({{"error", text::JsonString(error->message)}}) + "\n");
      return;
    }
    std::string card = "<section class=\"card error\">\n<h2>无法核对</h2>\n" +
                       Reason(error->message) + "</section>\n";
    return WriteExplainPage(res, error->status, Recipe::kNotification, {},
                            TypedAgain(values, std::nullopt, appkey), card, appkey);
  }
  const ExplainInput& input = std::get<ExplainInput>(read);
  Explanation explanation = Explain(input, appkey);
  const bool given = !input.fields.empty() || input.digest || input.text;
  if (given) platform::ConsoleLine({from + ":", Summary(explanation)});
  if (json) {
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    res.headers.Set("Cache-Control", "no-store");
    res.Write(ExplanationJson(explanation) + "\n");
    return;
  }
  WriteExplainPage(res, 200, input.recipe, input.fields, TypedAgain(values, input.text, appkey),
                   given ? ExplanationHtml(explanation) : "", appkey);
}

}  // namespace

std::string ExplanationJson(const Explanation& e) {
  std::string parts = "[";
  for (const ExplainedPart& part : e.parts) {
    if (parts.size() > 1) parts += ",";
    parts += text::JsonObject({{"length", std::to_string(part.length)},
                               {"missing", Bool(part.missing)},
                               {"name", text::JsonString(part.name)},
                               {"secret", Bool(part.secret)},
                               {"shown", text::JsonString(ShownText(part.shown))}});
  }
  parts += "]";
  text::JsonMembers members{
      {"digest", text::JsonString(e.digest)},
      {"extra", JsonStrings(e.extra)},
      {"length", std::to_string(e.length)},
      {"parts", parts},
      {"recipe", text::JsonString(RecipeName(e.recipe))},
      {"text", text::JsonString(ShownText(e.text))},
  };
  if (const auto& d = e.digest_check)
    members.emplace("digest_check",
                    text::JsonObject({{"matches", Bool(d->matches)},
                                      {"matches_ignoring_case", Bool(d->matches_ignoring_case)},
                                      {"reason", text::JsonString(d->reason)},
                                      {"shown", text::JsonString(ShownText(d->shown))},
                                      {"source", text::JsonString(d->source)}}));
  if (const auto& t = e.text_check) {
    text::JsonMembers check{
        {"length", std::to_string(t->length)},
        {"matches", Bool(t->matches)},
        {"md5", text::JsonString(t->md5)},
        {"shown", text::JsonString(ShownText(t->given_before) + ShownText(t->given_after))}};
    if (!t->matches) {
      check.emplace("first_difference", std::to_string(t->first_difference));
      check.emplace("part", text::JsonString(t->part));
      check.emplace("reason", text::JsonString(t->reason));
    }
    members.emplace("text_check", text::JsonObject(check));
  }
  return text::JsonObject(members);
}

std::string ExplanationHtml(const Explanation& e) {
  std::string html = "<section class=\"card\">\n<h2>正确的签名文本：" +
                     std::string(RecipeTitle(e.recipe)) +
                     "</h2>\n<table class=\"parts\">\n<caption "
                     "class=\"note\">按顺序拼接，中间没有任何分隔</caption>\n"
                     "<tr><th scope=\"col\">部分（长度）</th><th scope=\"col\">字节</th></tr>\n";
  // Two columns, the order and the length beside the name: the bytes keep the width of a phone.
  for (std::size_t k = 0; k < e.parts.size(); ++k) {
    const ExplainedPart& part = e.parts[k];
    html += "<tr><th scope=\"row\">" + std::to_string(k + 1) + ". <code>" +
            http::HtmlEscape(part.name) + "</code><span class=\"note\">" +
            std::to_string(part.length) + " 字节</span></th><td><code>" + Html(part.shown) +
            "</code>" +
            (part.missing ? " <span class=\"note\">（未给出，按空值签名）</span>" : "") +
            "</td></tr>\n";
  }
  html += "</table>\n";
  if (!e.extra.empty()) {
    html += "<p class=\"note\">不参与签名的字段：";
    for (const std::string& name : e.extra) html += " <code>" + http::HtmlEscape(name) + "</code>";
    html += "</p>\n";
  }
  html += "<p>全文 " + std::to_string(e.length) + " 字节：</p>\n<pre><code>" + Html(e.text) +
          "</code></pre>\n<dl>\n<dt>正确的签名</dt><dd><code>" + http::HtmlEscape(e.digest) +
          "</code></dd>\n</dl>\n</section>\n";

  if (const auto& d = e.digest_check) {
    html += "<section class=\"card\">\n<h2>" +
            std::string(d->source == "digest" ? "你的代码算出的签名" : "字段 key") +
            "</h2>\n<p><code>" + Html(d->shown) + "</code> " + Verdict(d->matches) + "</p>\n";
    if (!d->matches)
      html += std::string("<p>忽略大小写时") + (d->matches_ignoring_case ? "一致" : "也不一致") +
              "。</p>\n" + Reason(d->reason);
    html += "</section>\n";
  }
  if (const auto& t = e.text_check) {
    html += "<section class=\"card\">\n<h2>你的代码签名的文本</h2>\n<dl>\n";
    html += Row("长度", std::to_string(t->length) + " 字节");
    html += "<dt>MD5</dt><dd><code>" + http::HtmlEscape(t->md5) + "</code></dd>\n";
    html += "<dt>与正确的文本</dt><dd>" + Verdict(t->matches) + "</dd>\n";
    if (!t->matches) {
      html += Row("第一个不同的字节",
                  "第 " + std::to_string(t->first_difference) + " 字节（从 0 数起）" +
                      (t->part.empty() ? "，在正确文本结束之后" : "，在部分 " + t->part + " 中"));
    }
    html += "</dl>\n";
    if (!t->matches) {
      html += t->reason.empty() ? "<p class=\"note\">没有认出是哪种常见错误。</p>\n"
                                : Reason(t->reason);
      html += "<p class=\"note\">正确的文本（标记处起不同）：</p>\n<pre><code>" +
              Html(t->right_before) + "<mark>" + Html(t->right_after) +
              "</mark></code></pre>\n<p class=\"note\">你的文本：</p>\n<pre><code>" +
              Html(t->given_before) + "<mark>" + Html(t->given_after) + "</mark></code></pre>\n";
    }
    html += "</section>\n";
  }
  return html;
}

std::string ExplainLink(Recipe recipe, const FieldList& fields) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs{{"recipe", RecipeName(recipe)}};
  for (const auto& [name, value] : fields) pairs.emplace_back(name, value);
  return std::string(kExplainPath) + "?" + FormEncode(pairs);
}

void RegisterExplainRoutes(http::Router& router, std::string_view appkey,
                           const AcceptedHosts& hosts) {
  router.Handle(kExplainPath, [appkey, &hosts](http::Response& res, const http::Request& req) {
    bool json = false;
    for (std::string_view accept : req.headers.GetAll("Accept"))
      json |= accept.find("application/json") != std::string_view::npos;
    Explainer(res, req, appkey, hosts, json && !WantsPage(req));
  });
  router.Handle("/explain.json", [appkey, &hosts](http::Response& res, const http::Request& req) {
    Explainer(res, req, appkey, hosts, true);
  });
}

}  // namespace sandbox
