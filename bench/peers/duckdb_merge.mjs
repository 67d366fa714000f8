// DuckDB (npm "@duckdb/node-api") with two threads: the report files of a
// folder grouped by keyword, the four counts summed and the rate recomputed,
// written as tab text to standard output. Keywords are GBK bytes, read as
// Latin-1 so that they group byte for byte.
import { DuckDBInstance } from '@duckdb/node-api';

const folder = process.argv[2];
const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const connection = await instance.connect();
const columns = {};
for (let i = 1; i <= 14; ++i) columns[`f${i}`] = 'VARCHAR';
const source = `read_csv('${folder}/*.txt', delim='\t', quote='', escape='', header=false,
  skip=5, auto_detect=false, null_padding=true, encoding='latin-1',
  columns=${JSON.stringify(columns).replace(/"/g, "'")})`;
// The generated reports hold plain numbers in these fields.
const number = (f) => `coalesce(try_cast(${f} AS DOUBLE), 0)`;
const result = await connection.runAndReadAll(`
  SELECT f1, sum(${number('f7')}) AS v, sum(${number('f10')}) AS b,
         sum(${number('f11')}) AS n, sum(${number('f12')}) AS a
  FROM ${source} GROUP BY f1`);
const lines = [];
for (const [k, v, b, n, a] of result.getRows()) {
  lines.push(`${k}\t${v}\t${b}\t${n}\t${a}\t${v ? (b / v) * 100 : 0}\r\n`);
}
process.stdout.write(lines.join(''));
