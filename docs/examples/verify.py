"""paydesk's two signatures, computed as paydesk computes them (Python 3, standard library only).

  python3 verify.py notification APPKEY [QUERY [METHOD [CONTENT_TYPE]]] < BODY
      prints: verified|mismatch EXPECTED, or missing FIELD (METHOD POST and CONTENT_TYPE
      application/x-www-form-urlencoded when not given)
  python3 verify.py request APPID APPKEY HOST ORDERID < FORM   prints the request's key
"""
import hashlib, os, re, sys

FIELDS = ["pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1", "keystring2", "key"]

def decode(part):  # "+" is a space, %XX that byte; nothing when an escape is malformed
    if re.search(rb"%(?![0-9A-Fa-f]{2})", part): return None
    return re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m[1], 16)]), part.replace(b"+", b" "))

def parse_form(*texts):  # bytes; earlier texts first (the body before the query); first value wins
    form = {}
    for pair in (p for text in texts for p in re.split(rb"[&;]", text) if p):
        name, _, value = (decode(x) for x in pair.partition(b"="))
        if name is not None and value is not None: form.setdefault(name, value)
    return form

def body_is_form(method, content_type):  # only these methods, only this type (parameters aside)
    kind = content_type.split(";")[0].strip(" \t")
    return method in ("POST", "PUT", "PATCH") and kind.lower() == "application/x-www-form-urlencoded"

def md5(*parts): return hashlib.md5(b"".join(parts)).hexdigest()

def request_key(appid, appkey, host, orderid, form):
    money, paytype = (form.get(n, b"") for n in (b"money", b"paytype"))
    url = b"http://" + host
    return md5(appid, appkey, "go商品key1key2".encode(), money, url + b"/nodify", orderid, paytype, url + b"/returnpage")

def check_notification(appkey, body, query=b"", method="POST",
                       content_type="application/x-www-form-urlencoded"):
    form = parse_form(body if body_is_form(method, content_type) else b"", query)
    for name in FIELDS:
        if name.encode() not in form: return "missing", name
    f = {name: form[name.encode()] for name in FIELDS}
    expected = md5(appkey, *(f[n] for n in sorted(FIELDS) if n != "key"))
    return ("verified" if f["key"] == expected.encode() else "mismatch"), expected

if __name__ == "__main__":
    args, stdin = [os.fsencode(a) for a in sys.argv[2:]], sys.stdin.buffer.read()
    if sys.argv[1] == "request": print(request_key(*args, parse_form(stdin)))
    else: print(*check_notification(args[0], stdin, *args[1:2], *sys.argv[4:6]))
