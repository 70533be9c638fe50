#!/usr/bin/env bash
# Times a whole unattended run of Vellumark over 300 folders of small PDFs with
# 5 workers, beside a shell loop that merges the same folders with the qpdf
# command line one after another and two at a time. On demand only, not in CI.
#
#   bench/run/bench_run.sh BUILD_DIR [FOLDERS] [FILES_PER_FOLDER]
#
# BUILD_DIR must hold bin/vellumark, bin/tolvax and bin/tolvax_mkpdf
# (cmake --build BUILD_DIR --target vellumark tolvax tolvax_mkpdf).
set -euo pipefail
build=$(cd "${1:?usage: bench_run.sh BUILD_DIR [FOLDERS] [FILES_PER_FOLDER]}" && pwd)
folders=${2:-300}
files=${3:-5}
workers=5

if ! command -v qpdf >/dev/null; then
  echo "installing qpdf for the comparison"
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq qpdf >/dev/null; else sudo apt-get install -y -qq qpdf >/dev/null; fi
fi

work=$(mktemp -d /tmp/vellumark-bench-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
echo "corpus: $folders folders x $files one-page PDFs in $tree"
for ((f = 0; f < folders; f++)); do
  dir="$tree/folder$f"
  mkdir -p "$dir"
  for ((i = 0; i < files; i++)); do
    "$build/bin/tolvax_mkpdf" "$dir/$i.pdf" --pages 1 --marker "f$f-$i"
  done
done

# A private copy of the program: settings and run.log live beside it.
app="$work/app"
mkdir -p "$app/config" "$work/out-vellumark" "$work/out-qpdf1" "$work/out-qpdf2"
cp "$build/bin/vellumark" "$build/bin/tolvax" "$app/"
printf '[VELLUMARK]\r\nMergeThreadCount=%d\r\nSaveToType=0\r\nOverride=0\r\nInterval=0\r\nShutdownWindows=0\r\nSavePath=%s\r\n' \
  "$workers" "$work/out-vellumark" > "$app/config/Setting.ini"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

start=$(now)
QT_QPA_PLATFORM=offscreen VELLUMARK_UPDATE_URL= VELLUMARK_NO_POWEROFF=1 \
  "$app/vellumark" --add-folder "$tree" --start --quit-when-done
t_vm=$(elapsed "$start" "$(now)")
merged=$(ls "$work/out-vellumark" | wc -l)

qpdf_one() {
  qpdf --empty --remove-unreferenced-resources=no --object-streams=disable --compress-streams=n \
    --decode-level=none --pages "$1"/*.pdf -- "$2/$(basename "$1").pdf"
}
export -f qpdf_one

start=$(now)
for dir in "$tree"/*/; do qpdf_one "${dir%/}" "$work/out-qpdf1"; done
t_q1=$(elapsed "$start" "$(now)")

start=$(now)
printf '%s\0' "$tree"/*/ | xargs -0 -P2 -I{} bash -c 'qpdf_one "${1%/}" "$2"' _ {} "$work/out-qpdf2"
t_q2=$(elapsed "$start" "$(now)")

# Each job shows its progress count for about 2 s after its merge program ends
# (101 steps of 10 ms, then one second of "生成PDF"); with 5 workers that is
# folders * 2.01 / 5 seconds of the run spent on display.
display=$(calc "$folders * 2.01 / $workers")
printf '\n%-44s %8s\n' "run" "seconds"
printf '%-44s %8.2f  (%d outputs)\n' "vellumark, $workers workers" "$t_vm" "$merged"
printf '%-44s %8.2f\n' "qpdf loop, one after another" "$t_q1"
printf '%-44s %8.2f\n' "qpdf loop, two at a time" "$t_q2"
printf '\nratio vellumark / qpdf one at a time: %.2f\n' "$(calc "$t_vm / $t_q1")"
printf 'ratio vellumark / qpdf two at a time: %.2f\n' "$(calc "$t_vm / $t_q2")"
printf 'fixed progress display per run: about %.1f s (%.0f%% of the run)\n' "$display" "$(calc "100 * $display / $t_vm")"
