#!/usr/bin/env bash
# Runs the README's marked examples in order against a mining node started here (loopback, free
# ports, a scratch directory) and checks their output against what the README shows.
#
#   scripts/readme-examples.sh [BUILD_DIR]      (default build/release; needs the daemon and the
#                                                load tools of one build)
#
# A marked example is a ```sh block on the line right after `<!-- readme-test [OPTIONS] -->`.
# In it `build/node/` becomes BUILD_DIR, the ports 8545 and 9000 the node's HTTP and peer ports,
# 8546 and 9001 those of a second node; it then runs with `bash -e -o pipefail` in the node's
# working directory and must end with status 0. When the line right after the block opens a
# ```json or ```text block, the output must match that block: line breaks and the blanks after
# them are dropped on both sides, NUL bytes dropped from the output, ports and paths changed as
# in the example, and `...` (with the hex digits touching it) or a `<placeholder>` stands for any
# text. A line `<!-- readme-test or -->` right after that block, followed by another such block,
# shows another accepted output. OPTIONS, applied in the order given:
#   fresh-node   stop the node(s) and start a new one on a new database
#   height=N     wait until the chain's height is N or more
#   notes=N      wait until the chain holds N note commitments or more
#                (height=N@PORT, notes=N@PORT: on the node that PORT names, e.g. 8546)
#   nodes        each line of the example starts a node: the node(s) are stopped, every line runs
#                in the background, and its `--rpc-port` must accept connections; the first line's
#                node is the node of the examples that follow
#   status=N     the example must end with status N instead of 0
#   stderr       compare its standard error, not its standard output
#   runs-for=N   the example must still run after N seconds; it is then stopped (a success)
#   alongside    with runs-for: the next example runs meanwhile, once this one holds a connection
#                to the node; this one is checked after it
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
readme=$root/README.md
daemon_bin=$build/daemon/vantorel_daemon
[[ -x $daemon_bin ]] || { echo "readme-examples.sh: $daemon_bin missing (build it first)" >&2; exit 2; }
source "$root/scripts/ports.sh"  # free_port, wait_port, stop_process

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-readme.XXXXXX")
node_pids=()
stop_nodes() {
  local p
  for p in "${node_pids[@]}"; do stop_process "$p" INT; done
  node_pids=()
}
background_pid=
trap 'stop_process "$background_pid" TERM; stop_nodes; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# The ports of the examples: the node's (8545, 9000) and a second node's (8546, 9001), all
# different.
rpc_port= p2p_port= rpc2_port= p2p2_port=
new_ports() {
  local ports=()
  while ((${#ports[@]} < 4)); do
    local p
    p=$(free_port)
    [[ " ${ports[*]} " == *" $p "* ]] || ports+=("$p")
  done
  read -r rpc_port p2p_port rpc2_port p2p2_port <<<"${ports[*]}"
}
node_failed() {  # log
  echo "readme-examples.sh: a node did not start" >&2
  cat "$1" >&2
  exit 1
}

# The node of the examples: mining, default database in its working directory.
work=
start_node() {
  stop_nodes
  work=$(mktemp -d "$tmp/node.XXXXXX")
  new_ports
  (cd "$work" && VANTOREL_LOG=info NO_COLOR=1 exec "$daemon_bin" --mine --bind 127.0.0.1 \
    --rpc-port "$rpc_port" --p2p-port "$p2p_port" >node.log 2>&1) &
  node_pids=($!)
  wait_port "$rpc_port" "$!" || node_failed "$work/node.log"
}

# An example's text with the paths and ports of this run.
localised() {  # file
  sed -e "s#build/node/#$build/#g" -e "s/\b8545\b/$rpc_port/g" -e "s/\b9000\b/$p2p_port/g" \
    -e "s/\b8546\b/$rpc2_port/g" -e "s/\b9001\b/$p2p2_port/g" "$1"
}

# The nodes an example's lines start (option `nodes`), in the node's working directory; the first
# line's log is the one shown on a failure.
start_listed_nodes() {  # example.sh
  stop_nodes
  new_ports
  local line port log=node.log i=0
  while IFS= read -r line; do
    [[ -n $line ]] || continue
    port=$(sed -n 's/.*--rpc-port \([0-9]*\).*/\1/p' <<<"$line")
    [[ -n $port ]] || { echo "readme-examples.sh: a node line without --rpc-port: $line" >&2; exit 2; }
    ((++i == 1)) || log=node$i.log
    # bash -c replaces itself with a lone simple command: the pid is the node's.
    (cd "$work" && NO_COLOR=1 exec bash -c "$line" >"$log" 2>&1) &
    node_pids+=($!)
    wait_port "$port" "$!" || node_failed "$work/$log"
  done < <(localised "$1")
}

# Waits (up to 120 s) until the tip's height or note count reaches a value, on the node or, with
# `@PORT`, on the node that PORT names in the examples.
wait_tip() {  # height=N[@PORT] or notes=N[@PORT]
  local field=height value=${1#*=} port=$rpc_port tip v
  [[ $1 == notes=* ]] && field=note_count
  if [[ $value == *@* ]]; then
    port=$(localised /dev/stdin <<<"${value#*@}")
    value=${value%@*}
  fi
  for _ in $(seq 1200); do
    tip=$(curl -s "http://127.0.0.1:$port/v1/chain/tip" || true)
    v=$(sed -n "s/.*\"$field\":\([0-9]*\).*/\1/p" <<<"$tip")
    [[ -n $v ]] && ((v >= value)) && return 0
    sleep 0.1
  done
  echo "readme-examples.sh: the $field on port $port did not reach $value (tip: $tip)" >&2
  return 1
}

# The README's marked examples as files NNN.opts, NNN.sh and (when a reply is shown) NNN.expected.
examples=$tmp/examples
mkdir "$examples"
awk -v dir="$examples" '
  function fail(why) { printf "readme-examples.sh: README.md line %d: %s\n", NR, why > "/dev/stderr"; bad = 1; exit 1 }
  state == "after" {
    if ($0 ~ /^```(json|text)$/) { state = "expected"; e = f ".expected"; printf "" > e; next }
    state = ""
  }
  state == "shown" {
    state = ""
    if ($0 == "<!-- readme-test or -->") { state = "or"; next }
  }
  state == "or" {
    if ($0 !~ /^```(json|text)$/) fail("a readme-test or mark not followed by a ```json or ```text block")
    e = f ".expected" (++alternatives); state = "expected"; printf "" > e; next
  }
  state == "expected" { if ($0 == "```") { close(e); state = "shown" } else print > e; next }
  state == "sh" { if ($0 == "```") { close(f ".sh"); state = "after" } else print > (f ".sh"); next }
  state == "marked" {
    if ($0 != "```sh") fail("a readme-test mark not followed by a ```sh block")
    f = sprintf("%s/%03d", dir, ++n); print opts > (f ".opts"); close(f ".opts"); printf "" > (f ".sh")
    alternatives = 1; state = "sh"; next
  }
  /^<!-- readme-test( [^>]*)? -->$/ { opts = $0; sub(/^<!-- readme-test ?/, "", opts); sub(/ ?-->$/, "", opts); state = "marked" }
  END { if (!bad && state != "" && state != "after" && state != "shown") fail("a marked example not closed") }
' "$readme"

# A file with its line breaks (and the blanks after them) dropped.
joined() { sed -e ':a' -e 'N' -e '$!ba' -e 's/\n[[:blank:]]*//g' "$1"; }
# The expected output as an extended regular expression.
pattern_of() {
  joined "$1" | sed -e 's/[][\\.*^$(){}+?|]/\\&/g' -e 's/[0-9a-f]*\\\.\\\.\\\.[0-9a-f]*/.*/g' -e 's/<[^>]*>/.*/g'
}

# Checks a finished example: its status and, when the README shows one, its output.
check() {  # example-path-without-extension status
  local f=$1 status=$2 want=0 run_for= o e problem= pattern actual out=$1.out
  for o in $(cat "$f.opts"); do
    case $o in
      status=*) want=${o#status=} ;;
      runs-for=*) run_for=${o#runs-for=} ;;
      stderr) out=$f.err ;;
    esac
  done
  if [[ -n $run_for ]] && ((status != 124)); then
    problem="ended (status $status) within $run_for s"
  elif [[ -z $run_for ]] && ((status != want)); then
    problem="exit status $status"
  elif [[ -e $f.expected ]]; then
    checked=$((checked + 1))
    actual=$(tr -d '\0' <"$out" | joined /dev/stdin)
    problem="output differs from the README"
    for e in "$f".expected*; do
      pattern=$(localised "$e" >"$tmp/expected" && pattern_of "$tmp/expected")
      if [[ $actual =~ ^${pattern}$ ]]; then problem=; break; fi
    done
  fi
  [[ -n $problem ]] || return 0
  echo "README example $((10#$(basename "$f"))) failed: $problem" >&2
  echo "-- example:" >&2; cat "$f.sh" >&2
  [[ -e $f.expected ]] && { echo "-- README shows:" >&2; cat "$f".expected* >&2; }
  echo "-- output:" >&2; head -c 4000 "$f.out" >&2; echo >&2
  echo "-- standard error:" >&2; head -c 4000 "$f.err" >&2
  echo "-- node log (last lines):" >&2; tail -n 20 "$work/node.log" >&2
  exit 1
}

# Waits until a process holds a connection to the node's HTTP port (up to 20 s), then 1 s more
# for its request to be taken.
wait_connected() {  # pid
  local hex
  hex=$(printf '%04X' "$rpc_port")
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || return 1
    grep -q "^ *[0-9]*: [0-9A-F]*:[0-9A-F]* [0-9A-F]*:$hex 01 " /proc/net/tcp /proc/net/tcp6 2>/dev/null && { sleep 1; return 0; }
    sleep 0.1
  done
  return 1
}

export LC_ALL=C  # outputs are compared byte for byte (WebSocket framing included)
start_node
ran=0
checked=0
background=  # an `alongside` example running: its path without extension
for sh in "$examples"/*.sh; do
  [[ -e $sh ]] || break
  f=${sh%.sh}
  read -r -a opts <"$f.opts" || true
  run_for=600
  alongside=
  for o in "${opts[@]}"; do
    case $o in
      fresh-node) start_node ;;
      height=* | notes=*) wait_tip "$o" ;;
      nodes) start_listed_nodes "$sh" ;;
      runs-for=*) run_for=${o#runs-for=} ;;
      alongside) alongside=1 ;;
      status=* | stderr) ;;
      *) echo "readme-examples.sh: unknown option $o" >&2; exit 2 ;;
    esac
  done
  ran=$((ran + 1))
  if [[ " ${opts[*]} " == *" nodes "* ]]; then continue; fi
  localised "$sh" >"$f.run"
  if [[ -n $alongside ]]; then
    (cd "$work" && exec timeout "$run_for" bash -e -o pipefail "$f.run") >"$f.out" 2>"$f.err" &
    background_pid=$!
    background=$f
    wait_connected "$background_pid" || {
      echo "README example $((10#$(basename "$f"))) failed: it did not connect to the node" >&2
      head -c 4000 "$f.err" >&2
      exit 1
    }
    continue
  fi
  status=0
  (cd "$work" && timeout "$run_for" bash -e -o pipefail "$f.run") >"$f.out" 2>"$f.err" || status=$?
  check "$f" "$status"
  if [[ -n $background ]]; then
    status=0
    wait "$background_pid" || status=$?
    background_pid=
    check "$background" "$status"
    background=
  fi
done
[[ -z $background ]] || { echo "readme-examples.sh: an alongside example is the last one" >&2; exit 2; }
((ran > 0)) || { echo "readme-examples.sh: no marked example in README.md" >&2; exit 1; }
echo "README examples: $ran run, $checked outputs checked"
