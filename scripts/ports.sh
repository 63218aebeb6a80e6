# Sourced by the scripts that start servers on loopback: free_port, wait_port and stop_process.

# A loopback port nobody listens on right now (a refused connection), picked at random below
# the kernel's range for outgoing connections (a port that many client connections hold as
# their own cannot be bound).
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
(( ephemeral_low > 12000 )) || ephemeral_low=32768
free_port() {
  local p
  for _ in $(seq 200); do
    p=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  echo "$(basename "$0"): no free port found" >&2
  return 1
}

# Waits up to 20 s until the port accepts connections; fails at once when the process ended.
wait_port() {  # port pid
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Stops a process this script started: the signal, up to 10 s to exit, then SIGKILL. Nothing for
# an empty pid or a process already gone.
stop_process() {  # pid signal
  [[ -n $1 ]] && kill -0 "$1" 2>/dev/null || return 0
  kill -"$2" "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
