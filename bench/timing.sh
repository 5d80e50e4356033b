# Timing helpers of the benchmark scripts (sourced).
now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# best_of RUNS CMD...: the shortest of RUNS wall times of CMD (other programs
# on a shared machine only ever make a run slower).
best_of() {
  local runs=$1 best="" t
  shift
  for _ in $(seq 1 "$runs"); do
    t=$("$@")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
