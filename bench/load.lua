-- The request mix of bench/load.sh, taken in turn by every connection:
-- the page, the tree, a live-preview render of the long document, a search
-- and a raw file. Arguments (after "--"): the long document's file, the
-- word to search, the raw file's page-relative path and, optionally, "light"
-- for the cheap requests only (the page, the tree and the raw file), so that
-- the connections rather than the handlers set the pace.
-- Every reply that is not 2xx is counted; done() prints one line per figure
-- for the script to read.

local requests = {}
cursor = 0 -- set per thread by setup(), so the threads start apart
non2xx = 0

local function jsonString(s)
  s = s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. s .. '"'
end

function init(args)
  local docFile, word, raw, light = args[1], args[2], args[3], args[4] == "light"
  requests = {
    wrk.format("GET", "/"),
    wrk.format("GET", "/api/tree"),
    wrk.format("GET", "/raw/" .. raw),
  }
  if not light then
    local f = assert(io.open(docFile, "rb"))
    local body = '{"content":' .. jsonString(f:read("*a")) .. "}"
    f:close()
    table.insert(requests, wrk.format("POST", "/api/render", nil, body))
    table.insert(requests, wrk.format("GET", "/api/search?q=" .. word))
  end
end

function request()
  cursor = cursor % #requests + 1
  return requests[cursor]
end

function response(status)
  if status < 200 or status > 299 then non2xx = non2xx + 1 end
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("cursor", #threads)
end

function done(summary, latency)
  local bad = 0
  for _, t in ipairs(threads) do bad = bad + t:get("non2xx") end
  local e = summary.errors
  print(string.format("requests %d", summary.requests))
  print(string.format("seconds %.3f", summary.duration / 1e6))
  print(string.format("rps %.0f", summary.requests / (summary.duration / 1e6)))
  for _, p in ipairs({50, 90, 99}) do
    print(string.format("p%d_ms %.2f", p, latency:percentile(p) / 1000))
  end
  print(string.format("max_ms %.2f", latency.max / 1000))
  print(string.format("socket_errors %d", e.connect + e.read + e.write + e.timeout))
  print(string.format("non2xx %d", bad))
end
