/*
 * Builds the frame that the sandbox's HTML pages share, and supplies the tab icon and the rows of
 * definition lists. WritePage sets the status and headers, then writes fixed markup in document
 * order with the caller's title and body dropped into their places. Row returns a fragment for a
 * caller to put in that body, and it alone escapes what it is given. The page names the icon by
 * path, so the browser fetches it in a request of its own, which Icon answers. Nothing is kept
 * between calls: the style sheet and the icon are compile-time constants.
 */
#include "sandbox/page.hpp"

#include "http/redirect.hpp"

namespace sandbox {
namespace {

// Colours chosen for at least 4.5:1 contrast with their background.
constexpr std::string_view kStyle = R"(
*{box-sizing:border-box}
body{margin:0;background:#f3f5f9;color:#1f2430;font:16px/1.5 -apple-system,"Segoe UI","PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif}
.testbar{position:sticky;top:0;z-index:1;margin:0;padding:6px 12px;background:#ad4e00;color:#fff;font-size:14px;text-align:center}
.testbar b{letter-spacing:.08em;margin-right:6px}
main{max-width:560px;margin:0 auto;padding:24px 16px 32px}
h1{font-size:22px;margin:0 0 16px}
h2{font-size:17px;margin:0 0 8px}
.card{background:#fff;border:1px solid #e5e7eb;border-radius:12px;padding:20px;margin-bottom:16px;overflow-wrap:anywhere}
@media (max-width:360px){main{padding:16px 12px 24px}.card{padding:16px}}
dl{display:grid;grid-template-columns:auto 1fr;gap:6px 12px;margin:0}
dt{color:#4b5563}
dd{margin:0;font-weight:600;min-width:0}
.payee{display:flex;justify-content:space-between;align-items:flex-end;gap:12px;margin:0 0 12px;font-size:clamp(17px,5.6vw,22px);line-height:1.3}
.payee .merchant{flex:1 1 auto;min-width:0;overflow-wrap:anywhere}
.payee .to{display:block;font-size:14px;font-weight:400;color:#4b5563}
.payee.odd{flex-wrap:wrap}
.amount{flex:none;font-size:clamp(24px,8vw,34px);font-weight:700;white-space:nowrap}
.odd .amount{flex:1 1 100%;white-space:normal;overflow-wrap:anywhere;font-size:22px}
.nowrap{white-space:nowrap}
.facts{font-size:14px;padding-top:12px;border-top:1px solid #e5e7eb}
.facts dd{font-weight:400}
.note{color:#4b5563;font-size:14px}
button,.button{display:block;width:100%;padding:12px;margin-top:10px;border:0;border-radius:8px;font:inherit;font-size:17px;font-weight:600;cursor:pointer;text-align:center;text-decoration:none}
.primary{background:#0958d9;color:#fff;margin-top:20px}
.primary:hover{background:#003eb3}
button.link{width:auto;margin:8px auto 0;padding:10px 16px;background:none;color:#0958d9;font-size:15px;font-weight:400;text-decoration:underline}
button.link:hover{color:#003eb3}
.test-panel{border:1px dashed #ad4e00;padding:0}
.test-panel summary{padding:14px 20px;cursor:pointer;font-weight:600;color:#ad4e00}
.test-panel .inside{padding:0 20px 20px}
.test-panel .note{margin-top:0}
.failure{padding:9px;margin-top:8px;background:#fff;color:#a8071a;border:1px solid #a8071a;font-size:15px;font-weight:400}
.failure:hover{background:#fff1f0}
.omit{margin-top:8px;padding:10px;border:1px solid #e5e7eb;border-radius:8px}
.omit label{display:block;font-size:14px}
.omit select{display:block;width:100%;margin-top:4px;padding:8px;font:inherit;font-size:15px}
.error{border-color:#a8071a}
.error h1{color:#a8071a}
.badge{display:inline-block;min-width:4.5em;padding:0 6px;border-radius:4px;color:#fff;font-size:13px;font-weight:600;text-align:center;white-space:nowrap}
.badge.ok{background:#237804}
.badge.failed{background:#a8071a}
main:has(.events){max-width:960px}
caption{text-align:left;padding:4px 0}
.events{list-style:none;margin:0 0 16px;padding:0;background:#fff;border:1px solid #e5e7eb;border-radius:12px}
.events>li{border-top:1px solid #e5e7eb}
.events>li:first-child{border-top:0}
.events summary{display:flex;flex-wrap:wrap;align-items:baseline;gap:2px 10px;padding:10px 14px;cursor:pointer;font-size:14px}
.events .order{flex:1 1 10em;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.events .when{font-size:13px}
.events .when{color:#4b5563;margin-left:auto}
.events .inside{padding:0 14px 14px;font-size:14px;overflow-wrap:anywhere}
.events .inside button{width:auto;padding:8px 24px;font-size:15px;margin-top:0}
table{border-collapse:collapse;width:100%;font-size:14px}
th,td{border-top:1px solid #e5e7eb;padding:6px 4px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
th .note{font-weight:400;margin-left:6px;white-space:nowrap}
@media (max-width:480px){.parts tr{display:block;padding:6px 0;border-top:1px solid #e5e7eb}.parts th,.parts td{display:block;border:0;padding:0 4px}.parts tr:first-child{display:none}}
code{font:13px/1.5 ui-monospace,Consolas,monospace;overflow-wrap:anywhere}
a{color:#0958d9}
.explain label{display:block;margin-top:10px;font-size:14px}
.explain input,.explain textarea{display:block;width:100%;margin-top:4px;padding:8px;font:14px/1.4 ui-monospace,Consolas,monospace;border:1px solid #6b7280;border-radius:6px}
fieldset{border:0;margin:0;padding:0}
legend{font-weight:600;padding:0}
pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f3f5f9;padding:8px;border-radius:6px;margin:4px 0 12px}
mark{background:#ffe58f;color:#1f2430}
.hex{color:#a8071a}
.secret{color:#1f2430;background:#e5e7eb;border-radius:4px;padding:0 2px;white-space:nowrap}
.good{color:#237804}
.bad{color:#a8071a}
)";

// The tab's icon: an orange square with a T, for a test platform.
constexpr std::string_view kIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect width=\"32\" "
    "height=\"32\" rx=\"7\" fill=\"#ad4e00\"/><path d=\"M8 8h16v4h-6v14h-4V12H8z\" "
    "fill=\"#fff\"/></svg>\n";

}  // namespace

// Both texts are written byte for byte, so a value such as A&B has to arrive with its ampersand
// already turned into an entity. The title goes only to the browser tab; a heading that should be
// seen on the page belongs in body_html.
void WritePage(http::Response& res, unsigned status, std::string_view title,
               std::string_view body_html) {
  // The status and all headers come before the first Write, because HTTP sends them ahead of the
  // body.
  res.SetStatus(status);
  // The charset has to match the UTF-8 bytes of the Chinese text below; browsers take this header
  // over the meta element in the head.
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  // With no stored copy, the browser has to ask again when the page is reopened, so it doesn't
  // show an old state of an order.
  res.headers.Set("Cache-Control", "no-store");
  // Images: the icon, and the merchant's icon Chromium fetches for the return page while this
  // page's policy still holds (refused, it would show as an error in the console).
  res.headers.Set("Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' http: https:; "
                  "form-action 'self' http:; "
                  "base-uri 'none'; frame-ancestors 'none'");
  // The policy above shapes what a page may contain. The inline style element works only because
  // style-src allows it, while scripts fall back to default-src 'none' and don't run, so page
  // bodies have to manage with plain forms, links and details elements.
  res.Write(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"description\" content=\"paydesk-sandbox：在本机扮演支付平台的测试工具，"
      "不会真实扣款。\">\n<link rel=\"icon\" href=\"/favicon.svg\" "
      "type=\"image/svg+xml\">\n<title>");
  // A title element holds text and character references but no nested elements, so tags in the
  // title would show up literally in the tab.
  res.Write(title);
  res.Write("</title>\n<style>");
  // The style sheet must not be escaped: a style element is raw text, and an entity in place of
  // the > in .events>li would break that selector.
  res.Write(kStyle);
  // The bar is placed beside main and not inside it, so that it spans the whole window instead of
  // main's 560px and stays stuck to the top for the full length of the body.
  res.Write(
      "</style>\n</head>\n<body>\n<header class=\"testbar\"><b lang=\"en\">TEST</b>测试环境："
      "模拟支付，不会真实扣款</header>\n<main>\n");
  // The body lands directly inside main, so its elements must be closed by the caller. A body with
  // an element of class events also widens main from 560px to 960px, through the :has rule in the
  // style sheet.
  res.Write(body_html);
  res.Write("</main>\n</body>\n</html>\n");
}

// Sets no status, so the answer goes out with the one the response already holds.
void Icon(http::Response& res) {
  // Browsers don't detect SVG from its content, so the image is drawn only if this type is exact.
  res.headers.Set("Content-Type", "image/svg+xml");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  // Unlike the pages, the icon is the same for everyone and may be cached: 86400 seconds is 24
  // hours, so a changed icon can take a day to appear.
  res.headers.Set("Cache-Control", "max-age=86400");
  res.Write(kIcon);
}

// Only the value is escaped. The label goes in as HTML and should be fixed text. The caller writes
// the surrounding dl element, whose two-column grid puts the label on the left and the value on
// the right.
std::string Row(std::string_view label, std::string_view value) {
  return "<dt>" + std::string(label) + "</dt><dd>" + http::HtmlEscape(value) + "</dd>\n";
}

}  // namespace sandbox
