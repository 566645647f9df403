// paydesk's two signatures, computed as paydesk computes them (Node, no packages).
//   node verify.js notification APPKEY [QUERY [METHOD [CONTENT_TYPE]]] < BODY
//       prints: verified|mismatch EXPECTED, or missing FIELD (METHOD POST and CONTENT_TYPE
//       application/x-www-form-urlencoded when not given)
//   node verify.js request APPID APPKEY HOST ORDERID < FORM   prints the request's key
"use strict";
const crypto = require("crypto");
const FIELDS = ["pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1", "keystring2", "key"];

// "+" is a space, %XX that byte; null when an escape is malformed. Buffers are kept as latin1
// strings (one character per byte), so no byte is lost to UTF-8 decoding.
function decode(part) {
  if (/%(?![0-9A-Fa-f]{2})/.test(part)) return null;
  return part.replace(/\+/g, " ").replace(/%([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
}
// Earlier texts first (the body before the query); the first value of a name wins.
function parseForm(...texts) {
  const form = new Map();
  for (const pair of texts.flatMap((text) => text.split(/[&;]/)).filter((p) => p)) {
    const at = pair.indexOf("=");
    const [name, value] = (at < 0 ? [pair, ""] : [pair.slice(0, at), pair.slice(at + 1)]).map(decode);
    if (name !== null && value !== null && !form.has(name)) form.set(name, value);
  }
  return form;
}
// Only these methods' bodies, and only of this type (parameters aside), are read.
const bodyIsForm = (method, contentType) => ["POST", "PUT", "PATCH"].includes(method) &&
  contentType.split(";")[0].replace(/^[ \t]+|[ \t]+$/g, "").toLowerCase() === "application/x-www-form-urlencoded";
const md5 = (...parts) => crypto.createHash("md5").update(Buffer.from(parts.join(""), "latin1")).digest("hex");
const latin1 = (text) => Buffer.from(text, "utf8").toString("latin1");  // UTF-8 text as bytes
function requestKey(appid, appkey, host, orderid, form) {
  const [money, paytype] = ["money", "paytype"].map((n) => form.get(n) ?? ""), url = "http://" + host;
  return md5(appid, appkey, latin1("go商品key1key2"), money, url + "/nodify", orderid, paytype, url + "/returnpage");
}
function checkNotification(appkey, body, query = "", method = "POST", contentType = "application/x-www-form-urlencoded") {
  const form = parseForm(bodyIsForm(method, contentType) ? body : "", query), missing = FIELDS.find((n) => !form.has(n));
  if (missing) return ["missing", missing];
  const expected = md5(appkey, ...[...FIELDS].sort().filter((n) => n !== "key").map((n) => form.get(n)));
  return [form.get("key") === expected ? "verified" : "mismatch", expected];
}
const args = process.argv.slice(3).map(latin1), stdin = require("fs").readFileSync(0).toString("latin1");
if (process.argv[2] === "request") console.log(requestKey(...args, parseForm(stdin)));
else console.log(checkNotification(args[0], stdin, ...args.slice(1)).join(" "));
