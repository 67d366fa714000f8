# mawk: the report files given grouped by keyword (fields 7, 10, 11 and 12
# summed, the rate recomputed), skipping each file's five header lines.
BEGIN { FS = "\t" }
FNR > 5 { k = $1; v[k] += $7; b[k] += $10; n[k] += $11; a[k] += $12 }
END { for (k in v) printf "%s\t%s\t%s\t%s\t%s\t%s\r\n", k, v[k], b[k], n[k], a[k], v[k] ? b[k] / v[k] * 100 : 0 }
