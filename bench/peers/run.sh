#!/bin/sh
# Side-by-side speed of korvessa-merge and its peers on the same files, in one
# run, with ratios: report workbooks (SheetJS, openpyxl read-only, xlrd), the
# text merge of a large report set (cat, mawk, DuckDB with two threads), and
# a table of 250,000 keywords written as an .xlsx workbook (SheetJS
# XLSX.writeFile, with the sizes of both files).
#
#   bench/peers/run.sh [BUILD_DIR [WORK_DIR]]
#
# BUILD_DIR is a configured and built tree (default build/default); WORK_DIR
# keeps the peers' npm packages and the generated files between runs
# (default BUILD_DIR/peers). Installs what it needs from Debian and npm.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/default}" && pwd)
work=${2:-$build/peers}
mkdir -p "$work"
work=$(cd "$work" && pwd)
runs=${KORVESSA_PEER_RUNS:-5}
# KORVESSA_PEER_ONLY=write runs only the workbook writing.
only=${KORVESSA_PEER_ONLY:-}

merge=$build/app/korvessa-merge
generate=$build/bench/merge/korvessa_generate_reports
for program in "$merge" "$generate"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

# Debian packages, only when missing (node and npm may come from elsewhere).
need=""
command -v node >/dev/null && command -v npm >/dev/null || need="$need nodejs npm"
command -v hyperfine >/dev/null || need="$need hyperfine"
command -v mawk >/dev/null || need="$need mawk"
command -v soffice >/dev/null || need="$need libreoffice-calc"
/usr/bin/python3 -c 'import openpyxl' 2>/dev/null || need="$need python3-openpyxl"
/usr/bin/python3 -c 'import xlrd' 2>/dev/null || need="$need python3-xlrd"
if [ -n "$need" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $need
fi
# npm peers at fixed versions, next to the scripts that load them.
if [ ! -d "$work/node_modules/xlsx" ] || [ ! -d "$work/node_modules/@duckdb/node-api" ]; then
  (cd "$work" && [ -f package.json ] || echo '{"private":true}' > "$work/package.json")
  (cd "$work" && npm install --no-audit --no-fund --silent xlsx@0.18.5 @duckdb/node-api@1.5.6-r.1)
fi
cp "$here/sheetjs_to_text.js" "$here/sheetjs_write.js" "$here/duckdb_merge.mjs" "$work/"

# One report of 60,000 lines x 14 columns, saved by LibreOffice as .xlsx and
# .xls from its UTF-8 text.
if [ "$only" != write ] && { [ ! -f "$work/report60k.xls" ] || [ ! -f "$work/report60k.xlsx" ]; }; then
  rm -rf "$work/one" && mkdir -p "$work/one"
  "$generate" "$work/one/" 1 60000 20000 >/dev/null
  cp "$work/one/report0000.txt" "$work/report60k.txt"
  iconv -f GBK -t UTF-8 "$work/report60k.txt" > "$work/report60k.csv"
  profile=$(mktemp -d)
  for target in xlsx "xls:MS Excel 97"; do
    soffice -env:UserInstallation="file://$profile" --headless --norestore \
      --infilter="CSV:9,34,76,1" --convert-to "$target" --outdir "$work" "$work/report60k.csv" \
      >/dev/null 2>&1
  done
  rm -rf "$profile"
fi
# 100 report files x 100,000 lines (about 675 MB), read from the page cache.
set100=$work/sets/100x100000
if [ "$only" != write ] && [ "$(find "$set100" -name '*.txt' 2>/dev/null | wc -l)" -ne 100 ]; then
  rm -rf "$set100" && mkdir -p "$set100"
  "$generate" "$set100/" 100 100000 >/dev/null
fi

# A report of 2,500,000 lines drawn from 252,550 keywords, of which 250,032
# appear: the merged table has 250,032 rows. SheetJS gets that
# table as the export text (in UTF-8) and writes the same cells.
table250k=$work/sets/table250k
if [ ! -f "$table250k/report0000.txt" ]; then
  rm -rf "$table250k" && mkdir -p "$table250k"
  "$generate" "$table250k/" 1 2500000 252550 >/dev/null
fi
"$merge" -o "$work/table250k.xls" "$table250k"
iconv -f GBK -t UTF-8 "$work/table250k.xls" > "$work/table250k.utf8.txt"

results=$work/results
mkdir -p "$results"
py=/usr/bin/python3
if [ "$only" != write ]; then
hyperfine -N -w 1 -r "$runs" --export-json "$results/xlsx.json" \
  -n korvessa-merge "$merge $work/report60k.xlsx" \
  -n SheetJS "node $work/sheetjs_to_text.js $work/report60k.xlsx" \
  -n openpyxl "$py $here/python_to_text.py openpyxl $work/report60k.xlsx"
hyperfine -N -w 1 -r "$runs" --export-json "$results/xls.json" \
  -n korvessa-merge "$merge $work/report60k.xls" \
  -n xlrd "$py $here/python_to_text.py xlrd $work/report60k.xls"
hyperfine -w 1 -r "$runs" --export-json "$results/text.json" \
  -n cat "cat $set100/*.txt" \
  -n korvessa-merge "$merge $set100" \
  -n DuckDB "node $work/duckdb_merge.mjs $set100"
fi
hyperfine -N -w 1 -r "$runs" --export-json "$results/write.json" \
  -n korvessa-merge "$merge -o $work/ours.xlsx $table250k" \
  -n SheetJS "node $work/sheetjs_write.js $work/table250k.utf8.txt $work/sheetjs.xlsx"
echo "table rows: $(($(wc -l < "$work/table250k.xls") - 1))"
echo "workbook sizes: korvessa-merge $(stat -c %s "$work/ours.xlsx") bytes," \
  "SheetJS $(stat -c %s "$work/sheetjs.xlsx") bytes"
if [ "$only" != write ]; then
  hyperfine -w 0 -r 2 --export-json "$results/mawk.json" \
    -n mawk "mawk -f $here/mawk_merge.awk $set100/*.txt"
fi
"$py" "$here/ratios.py" "$results"
