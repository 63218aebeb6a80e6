#!/usr/bin/env bash
# Runs the README's marked examples in order against a mining node started here (loopback, free
# ports, a scratch directory) and checks their output against what the README shows.
#
#   scripts/readme-examples.sh [BUILD_DIR]      (default build/release; needs the daemon and the
#                                                load tools of one build)
#
# A marked example is a ```sh block on the line right after `<!-- readme-test [OPTIONS] -->`.
# In it `build/node/` becomes BUILD_DIR and the port 8545 the node's port; it then runs with
# `bash -e -o pipefail` in the node's working directory and must end with status 0. When the
# line right after the block opens a ```json or ```text block, the output must match that block:
# line breaks and the blanks after them are dropped on both sides, and `...` (with the hex digits
# touching it) or a `<placeholder>` stands for any text. OPTIONS, applied before the example
# runs, in this order:
#   fresh-node   stop the node and start a new one on a new database
#   height=N     wait until the chain's height is N or more
#   notes=N      wait until the chain holds N note commitments or more
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
readme=$root/README.md
daemon_bin=$build/daemon/vantorel_daemon
[[ -x $daemon_bin ]] || { echo "readme-examples.sh: $daemon_bin missing (build it first)" >&2; exit 2; }
source "$root/scripts/ports.sh"  # free_port, wait_port, stop_process

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-readme.XXXXXX")
node_pid=
stop_node() {
  stop_process "$node_pid" INT
  node_pid=
}
trap 'stop_node; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# The node of the examples: mining, default database in its working directory.
work=
rpc_port=
start_node() {
  stop_node
  work=$(mktemp -d "$tmp/node.XXXXXX")
  rpc_port=$(free_port)
  local p2p_port
  p2p_port=$(free_port)
  (cd "$work" && VANTOREL_LOG=info NO_COLOR=1 exec "$daemon_bin" --mine --bind 127.0.0.1 \
    --rpc-port "$rpc_port" --p2p-port "$p2p_port" >node.log 2>&1) &
  node_pid=$!
  wait_port "$rpc_port" "$node_pid" || { echo "readme-examples.sh: the node did not start" >&2; cat "$work/node.log" >&2; exit 1; }
}

# Waits (up to 120 s) until the tip's numeric `field` reaches `value`.
wait_tip() {  # field value
  local tip v
  for _ in $(seq 1200); do
    tip=$(curl -s "http://127.0.0.1:$rpc_port/v1/chain/tip" || true)
    v=$(sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" <<<"$tip")
    [[ -n $v ]] && ((v >= $2)) && return 0
    sleep 0.1
  done
  echo "readme-examples.sh: the node's $1 did not reach $2 (tip: $tip)" >&2
  return 1
}

# The README's marked examples as files NNN.opts, NNN.sh and (when a reply is shown) NNN.expected.
examples=$tmp/examples
mkdir "$examples"
awk -v dir="$examples" '
  function fail(why) { printf "readme-examples.sh: README.md line %d: %s\n", NR, why > "/dev/stderr"; bad = 1; exit 1 }
  state == "after" {
    if ($0 ~ /^```(json|text)$/) { state = "expected"; printf "" > (f ".expected"); next }
    state = ""
  }
  state == "expected" { if ($0 == "```") { close(f ".expected"); state = "" } else print > (f ".expected"); next }
  state == "sh" { if ($0 == "```") { close(f ".sh"); state = "after" } else print > (f ".sh"); next }
  state == "marked" {
    if ($0 != "```sh") fail("a readme-test mark not followed by a ```sh block")
    f = sprintf("%s/%03d", dir, ++n); print opts > (f ".opts"); close(f ".opts"); printf "" > (f ".sh")
    state = "sh"; next
  }
  /^<!-- readme-test( [^>]*)? -->$/ { opts = $0; sub(/^<!-- readme-test ?/, "", opts); sub(/ ?-->$/, "", opts); state = "marked" }
  END { if (!bad && state != "" && state != "after") fail("a marked example not closed") }
' "$readme"

# A file with its line breaks (and the blanks after them) dropped.
joined() { sed -e ':a' -e 'N' -e '$!ba' -e 's/\n[[:blank:]]*//g' "$1"; }
# The expected output as an extended regular expression.
pattern_of() {
  joined "$1" | sed -e 's/[][\\.*^$(){}+?|]/\\&/g' -e 's/[0-9a-f]*\\\.\\\.\\\.[0-9a-f]*/.*/g' -e 's/<[^>]*>/.*/g'
}

start_node
ran=0
checked=0
for sh in "$examples"/*.sh; do
  [[ -e $sh ]] || break
  f=${sh%.sh}
  read -r -a opts <"$f.opts" || true
  for o in "${opts[@]}"; do
    case $o in
      fresh-node) start_node ;;
      height=*) wait_tip height "${o#height=}" ;;
      notes=*) wait_tip note_count "${o#notes=}" ;;
      *) echo "readme-examples.sh: unknown option $o" >&2; exit 2 ;;
    esac
  done
  sed -e "s#build/node/#$build/#g" -e "s/\b8545\b/$rpc_port/g" "$sh" >"$f.run"
  status=0
  (cd "$work" && timeout 600 bash -e -o pipefail "$f.run") >"$f.out" 2>"$f.err" || status=$?
  ran=$((ran + 1))
  problem=
  if ((status != 0)); then
    problem="exit status $status"
  elif [[ -e $f.expected ]]; then
    checked=$((checked + 1))
    pattern=$(pattern_of "$f.expected")
    actual=$(joined "$f.out")
    [[ $actual =~ ^${pattern}$ ]] || problem="output differs from the README"
  fi
  if [[ -n $problem ]]; then
    echo "README example $((10#$(basename "$f"))) failed: $problem" >&2
    echo "-- example:" >&2; cat "$sh" >&2
    [[ -e $f.expected ]] && { echo "-- README shows:" >&2; cat "$f.expected" >&2; }
    echo "-- output:" >&2; head -c 4000 "$f.out" >&2; echo >&2
    echo "-- standard error:" >&2; head -c 4000 "$f.err" >&2
    echo "-- node log (last lines):" >&2; tail -n 20 "$work/node.log" >&2
    exit 1
  fi
done
((ran > 0)) || { echo "readme-examples.sh: no marked example in README.md" >&2; exit 1; }
echo "README examples: $ran run, $checked outputs checked"
