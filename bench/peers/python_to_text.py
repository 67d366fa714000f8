"""A workbook's first worksheet as tab text on standard output, read by a
peer library: openpyxl in read-only mode (.xlsx) or xlrd (.xls)."""
import sys


def rows_openpyxl(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    for row in book.worksheets[0].iter_rows(values_only=True):
        yield row


def rows_xlrd(path):
    import xlrd
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    for r in range(sheet.nrows):
        yield sheet.row_values(r)


def main():
    library, path = sys.argv[1], sys.argv[2]
    rows = rows_openpyxl(path) if library == "openpyxl" else rows_xlrd(path)
    out = sys.stdout
    for row in rows:
        out.write("\t".join("" if v is None else str(v) for v in row))
        out.write("\r\n")


main()
