// SheetJS (npm "xlsx"): a workbook's first worksheet as tab text, written to
// standard output. The same job as korvessa-merge's workbook reading.
const XLSX = require('xlsx');
const wb = XLSX.readFile(process.argv[2], { dense: true });
const text = XLSX.utils.sheet_to_csv(wb.Sheets[wb.SheetNames[0]], { FS: '\t', RS: '\r\n' });
process.stdout.write(text);
