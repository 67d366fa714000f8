// SheetJS (npm "xlsx"): the merged keyword table (its export text, UTF-8)
// written as an .xlsx workbook with XLSX.writeFile, cells typed as
// korvessa-merge types them: plain decimals as numbers, "8.33%" as 0.0833
// shown 0.00%, the keyword column as text. The same job as
// korvessa-merge -o NAME.xlsx.
const fs = require('fs');
const XLSX = require('xlsx');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\r\n');
const plain = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?$/;
const rows = [];
for (const line of lines) {
  if (line === '') continue;
  const cells = line.split('\t');
  cells.pop();  // every cell is followed by a tab
  const row = cells.map((text, k) => {
    if (rows.length === 0 || k === 1 || text === '') return { t: 's', v: text };
    if (plain.test(text)) {
      const dot = text.indexOf('.');
      return { t: 'n', v: Number(text), z: dot < 0 ? '0' : '0.' + '0'.repeat(text.length - dot - 1) };
    }
    if (k === 6 && text.endsWith('%') && plain.test(text.slice(0, -1))) {
      const dot = text.indexOf('.');
      const z = dot < 0 ? '0%' : '0.' + '0'.repeat(text.length - dot - 2) + '%';
      return { t: 'n', v: Number(text.slice(0, -1)) / 100, z };
    }
    return { t: 's', v: text };
  });
  rows.push(row);
}
const sheet = XLSX.utils.aoa_to_sheet(rows, { dense: true });
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, sheet, 'Sheet1');
XLSX.writeFile(wb, process.argv[3]);
