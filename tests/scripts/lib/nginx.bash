# A local nginx for the end-to-end scripts and the benchmarks (sourced, not run): a free loopback
# port, and an nginx started in the background on a configuration of the caller's http block.

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# A free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_nginx FOLDER PORT WORKERS HTTP: writes FOLDER/nginx.conf with WORKERS worker processes, its
# logs and temporary files in FOLDER and the directives HTTP inside its http block, starts nginx
# in the background (its PID in nginx_pid) and returns once it answers on PORT (see
# wait_for_http).
start_nginx() {
  local folder=$1 port=$2 workers=$3 http=$4
  mkdir -p "$folder/temp"
  cat >"$folder/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes $workers;
error_log $folder/error.log;
pid $folder/nginx.pid;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  client_body_temp_path $folder/temp/b; proxy_temp_path $folder/temp/p;
  fastcgi_temp_path $folder/temp/f; uwsgi_temp_path $folder/temp/u; scgi_temp_path $folder/temp/s;
$http
}
CONF
  "$nginx_bin" -p "$folder" -e "$folder/error.log" -c "$folder/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  wait_for_http "$port" "$nginx_pid" nginx "$folder/error.log"
}

# wait_for_http PORT PID NAME LOG: returns once a server (process PID, called NAME) answers HTTP on
# PORT. One that ends or does not answer within start_guard seconds (the hang guard, 600 by
# default) is stopped and ends the script, with its LOG.
wait_for_http() {
  local port=$1 pid=$2 name=$3 log=$4 deadline=$((SECONDS + ${start_guard:-600}))
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "$(basename "$0"): $name did not start on port $port: $(cat "$log" 2>/dev/null)" >&2
      kill "$pid" 2>/dev/null
      exit 1
    fi
    sleep 0.05
  done
}
