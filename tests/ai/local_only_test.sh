#!/usr/bin/env bash
# The assistant on a model server of this machine, in a network namespace that has only its loopback:
# with 只用本机模型 on and no key, `heye-cli ask` is answered by the fake provider on 127.0.0.1, and not one
# packet is even tried towards another host (the kernel counts every packet that finds no route, and the
# count stays where it was); another address is refused before anything is sent. The same probe then
# shows what an attempt looks like, with the switch off. A server speaking another dialect of the API
# (a plain JSON answer without tool calls) gives a clear answer or a clear failure, never a crash.
#
#   local_only_test.sh HEYE_CLI FAKE_PROVIDER
set -euo pipefail
cli=$(realpath "$1")
provider=$(realpath "$2")
for tool in unshare ip curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
unshare -n true 2>/dev/null || { echo "skipped: no network namespaces here (needs root)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
cli=$1 provider=$2 work=$3
fail() { echo "FAIL: $*"; exit 1; }
ip link set lo up
# Packets the kernel had to drop for want of a route, IPv4 and IPv6.
noroutes() {
  awk '/^Ip: [0-9]/{print $13}' /proc/net/snmp
  awk '$1=="Ip6OutNoRoutes"{print $2}' /proc/net/snmp6
}
"$provider" >"$work/url" 2>"$work/provider.err" &
fake=$!
trap 'kill $fake 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s $work/url ]] && break; sleep 0.1; done
url=$(head -1 "$work/url")
[[ $url == http://127.0.0.1:* ]] || fail "the fake provider did not start: $(cat "$work/provider.err")"
script() { curl -fsS -X POST --data "$1" "$url/__script" >/dev/null; }
p="$work/profile"

"$cli" --profile "$p" call saveAiSettings "{\"baseUrl\":\"$url\",\"localOnly\":true}" >/dev/null
[[ $("$cli" --profile "$p" call hasApiKey) == true ]] || fail "a local server without a key is not usable"
before=$(noroutes)

script '{"replies":[{"text":["本机", "的回答"]}]}'
answer=$("$cli" --profile "$p" ask "上个月我写了几天？" 2>"$work/ask.err") || fail "ask failed: $(cat "$work/ask.err")"
[[ $answer == *本机的回答* ]] || fail "the answer was: $answer"
requests=$(curl -fsS "$url/__requests")
[[ $requests == *'"authorization":""'* ]] || fail "a key or header was sent: $requests"

# Another address is refused before any name is looked up or any packet tried.
out=$("$cli" --profile "$p" call testConnection '{"baseUrl":"https://api.deepseek.com"}')
[[ $out == *'"ok":false'*只用本机模型* ]] || fail "another address was not refused: $out"
if "$cli" --profile "$p" call saveAiSettings '{"baseUrl":"https://api.deepseek.com"}' >/dev/null 2>"$work/save.err"; then
  fail "an address elsewhere was saved with 只用本机模型 on"
fi
grep -q "只用本机模型时，地址要是本机的" "$work/save.err" || fail "the refusal said: $(cat "$work/save.err")"

# Another dialect: a whole JSON answer instead of a stream, and no tool calls.
script '{"replies":[{"contentType":"application/json","body":"{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"整段的回答\"}}]}"}]}'
answer=$("$cli" --profile "$p" ask "这周呢？" 2>"$work/dialect.err") || fail "ask failed on a whole JSON answer: $(cat "$work/dialect.err")"
[[ $answer == *整段的回答* ]] || fail "the whole JSON answer was read as: $answer"

after=$(noroutes)
[[ $before == "$after" ]] || fail "packets were tried towards another host: no-route counts $before -> $after"

# The probe sees an attempt: with the switch off, a test of an address elsewhere tries to leave.
"$cli" --profile "$p" call saveAiSettings '{"localOnly":false,"apiKey":"sk-x","baseUrl":"http://203.0.113.7/v1"}' >/dev/null
"$cli" --profile "$p" call testConnection '{}' >/dev/null || true
[[ $(noroutes) != "$after" ]] || fail "the probe saw no attempt, so it proves nothing"
echo "ok: answered on this machine, nothing tried elsewhere (no-route counts $(echo $before) before and after)"
INSIDE

unshare -n bash "$work/inside.sh" "$cli" "$provider" "$work"
