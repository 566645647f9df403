-- wrk's side of bench/soak.py: a weighted mix of requests, each connection waiting DELAY ms
-- between its requests, every reply sorted by what it is, and the counts printed at the end as
-- one line: soak-counts {"sent": {...}, "got": {...}}.
-- Arguments (after --): TAIL_AT (epoch seconds from which only requests that print nothing go
-- out), DELAY_MS, the genuine notification's path, the forged one's.
local mix = {
  {name = "pay", weight = 20, path = "/pay?money=10&paytype=wallet"},
  {name = "genuine", weight = 8},
  {name = "forged", weight = 4},
  {name = "home", weight = 15, path = "/"},
  {name = "returnpage", weight = 15, path = "/returnpage?orderid=soak"},
  {name = "css", weight = 30, path = "/css/bench.css"},
  {name = "range", weight = 5, path = "/image/bench.png", headers = {Range = "bytes=1000-50999"}},
  {name = "image", weight = 0.3, path = "/image/bench.png"},
}
local returned = "成功支付返回订单号: [soak]"
local threads = {}
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end

function init(args)
  tail_at = tonumber(args[1])
  delay_ms = tonumber(args[2])
  mix[2].path = args[3]
  mix[3].path = args[4]
  math.randomseed(os.time() * 100 + id)
  total = 0
  formatted = {}
  for _, kind in ipairs(mix) do
    total = total + kind.weight
    formatted[kind.name] = wrk.format("GET", kind.path, kind.headers)
  end
  sent = {}
  got = {}
  -- wrk calls request() once on the first thread's script to check it, and never sends that one.
  checked = id ~= 1
end

function delay()
  return delay_ms
end

function request()
  if not checked then
    checked = true
    return formatted.returnpage
  end
  local name = "returnpage"
  if os.time() < tail_at then
    local left = math.random() * total
    for _, kind in ipairs(mix) do
      left = left - kind.weight
      if left <= 0 then
        name = kind.name
        break
      end
    end
  end
  sent[name] = (sent[name] or 0) + 1
  return formatted[name]
end

function response(status, headers, body)
  local kind = "bad"
  local n = #body
  if status == 206 and n == 50000 then
    kind = "range"
  elseif status == 200 then
    if n == 0 then
      kind = "nodify"
    elseif body:sub(1, 9) == '{"code":1' then
      kind = "pay"
    elseif n == 1048576 then
      kind = "image"
    elseif n == 10240 and body:sub(1, 6) == ".item-" then
      kind = "css"
    elseif body:sub(1, 15) == "<!DOCTYPE html>" then
      kind = "home"
    elseif body:sub(1, #returned) == returned then
      kind = "returnpage"
    end
  end
  got[kind] = (got[kind] or 0) + 1
end

local function encode(counts)
  local parts = {}
  for name, n in pairs(counts) do
    table.insert(parts, string.format('"%s": %d', name, n))
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end

function done(summary, latency, requests)
  local sent_all, got_all = {}, {}
  for _, thread in ipairs(threads) do
    for name, n in pairs(thread:get("sent")) do
      sent_all[name] = (sent_all[name] or 0) + n
    end
    for name, n in pairs(thread:get("got")) do
      got_all[name] = (got_all[name] or 0) + n
    end
  end
  io.write(string.format('soak-counts {"sent": %s, "got": %s}\n', encode(sent_all),
                         encode(got_all)))
end
