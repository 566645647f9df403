#include "sandbox/page.hpp"

#include "http/redirect.hpp"

namespace sandbox {
namespace {

// Colours chosen for at least 4.5:1 contrast with their background.
constexpr std::string_view kStyle = R"(
*{box-sizing:border-box}
body{margin:0;background:#f3f5f9;color:#1f2430;font:16px/1.5 -apple-system,"Segoe UI","PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif}
main{max-width:560px;margin:0 auto;padding:32px 16px}
h1{font-size:22px;margin:0 0 16px}
h2{font-size:17px;margin:0 0 8px}
.card{background:#fff;border:1px solid #e5e7eb;border-radius:12px;padding:20px;margin-bottom:16px;overflow-wrap:anywhere}
dl{display:grid;grid-template-columns:auto 1fr;gap:6px 12px;margin:0}
dt{color:#4b5563}
dd{margin:0;font-weight:600;min-width:0}
.amount{font-size:28px}
.note{color:#4b5563;font-size:14px}
button,.button{display:block;width:100%;padding:12px;margin-top:10px;border:0;border-radius:8px;font-size:16px;font-weight:600;cursor:pointer;text-align:center;text-decoration:none}
.primary{background:#0958d9;color:#fff}
.primary:hover{background:#003eb3}
.secondary{background:#e5e7eb;color:#1f2430}
.failure{background:#fff;color:#a8071a;border:1px solid #a8071a}
.omit{display:flex;gap:8px;align-items:flex-end;flex-wrap:wrap}
.omit label{flex:1 1 160px;font-size:14px}
.omit select{display:block;width:100%;margin-top:4px;padding:10px;font-size:16px}
.omit button{flex:1 1 160px}
.error{border-color:#a8071a}
.error h1{color:#a8071a}
table{border-collapse:collapse;width:100%;font-size:14px}
th,td{border-top:1px solid #e5e7eb;padding:6px 4px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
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

}  // namespace

void WritePage(http::Response& res, unsigned status, std::string_view title,
               std::string_view body_html) {
  res.SetStatus(status);
  res.headers.Set("Content-Type", "text/html; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.headers.Set("Cache-Control", "no-store");
  res.headers.Set("Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http:; "
                  "base-uri 'none'; frame-ancestors 'none'");
  res.Write(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  res.Write(title);
  res.Write("</title>\n<style>");
  res.Write(kStyle);
  res.Write("</style>\n</head>\n<body>\n<main>\n");
  res.Write(body_html);
  res.Write("</main>\n</body>\n</html>\n");
}

std::string Row(std::string_view label, std::string_view value) {
  return "<dt>" + std::string(label) + "</dt><dd>" + http::HtmlEscape(value) + "</dd>\n";
}

}  // namespace sandbox
