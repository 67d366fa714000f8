#!/usr/bin/python3
"""Report workbooks made by LibreOffice Calc, for the workbook tests.

Writes a keyword report as UTF-8 CSV, loads it into Calc, gives some columns
the number formats shop reports use, and saves the sheet three ways into
OUTDIR: report.xls (Excel 97), report.xlsx (Office Open XML) and report.txt,
Calc's tab-separated text as shown (UTF-8, LF line ends). The tests compare
the workbooks read directly with that text. Two more copies of report.xls are
encrypted: report-velvet.xls with Excel's default password, which opens
without asking, and report-secret.xls with another one.

usage: make_reports.py OUTDIR
"""
import atexit
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import uno
from com.sun.star.beans import PropertyValue

STEP_SECONDS = 120

# Five header lines, the column titles among them, then data lines with the
# 14 report fields: keyword (1), visitors (7), buyers (10), items (11),
# amount (12), conversion rate (13). Row 9 is empty on purpose; the visitors
# of row 10 are a formula; the last keyword has characters GBK lacks.
ROWS = [
    ["店铺关键词效果报表"] + [""] * 13,
    ["统计周期", "2026-12-01", "2026-12-07"] + [""] * 11,
    [""] * 14,
    ["来源：生意参谋"] + [""] * 13,
    ["关键词", "展现量", "点击率", "排名", "转化", "跳失", "访客数", "浏览量", "人均",
     "下单买家数", "支付件数", "支付金额", "支付转化率", "备注"],
    ["连衣裙", "1203", "45.6", "3", "0.8", "12", "1234", "7", "2.1", "12", "10", "1234.5",
     "0.0345", "a"],
    ["女装, 夏季", "88", "1.5", "2", "0.1", "1", "5", "3", "1", "1", "1", "0.2", "0.125",
     'say "hi"'],
    ["夏季连衣裙", "12", "0.25", "1", "0", "0", "1234567", "9", "1", "3", "3", "98765.432",
     "1", "多\n行"],
    [""] * 14,
    ["连衣裙", "4", "4", "4", "4", "4", "=G6*2", "4", "4", "2", "2", "19.99", "0.00049", "b"],
    ["Ünïcode 𝄞 ☃ x\u0301", "1", "1", "1", "1", "1", "1", "1", "1", "0", "0", "0", "0", ""],
]

FORMATS = {
    # column index (from 0) -> format code
    6: "#,##0",
    9: "0",
    11: "#,##0.00",
    12: "0.00%",
    2: "0.0",
    4: "0%",
    # text in the accounting format of finance exports: its fourth section
    # shows the notes with a blank on either side
    13: '_(* #,##0_);_(* \\(#,##0\\);_(* "-"??_);_(@_)',
    # the impressions as Japanese era dates
    1: '[$-411]ggge"年"m"月"d"日"',
}


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    csv_path = os.path.join(outdir, "report.csv")
    with open(csv_path, "w", encoding="utf-8", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(ROWS)

    profile = tempfile.mkdtemp(prefix="korvessa-lo-reports-")
    pipe = "korvessa_reports_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         "--nolockcheck", "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
         "--accept=pipe,name=%s;urp;" % pipe],
        start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        if office.poll() is None:
            office.kill()
            office.wait()
        shutil.rmtree(profile, ignore_errors=True)

    atexit.register(stop)
    # A hung office must fail the run, not stall it.
    watchdog = threading.Timer(4 * STEP_SECONDS, lambda: os._exit(3))
    watchdog.daemon = True
    watchdog.start()

    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + STEP_SECONDS
    context = None
    while context is None:
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            if time.time() > deadline or office.poll() is not None:
                raise RuntimeError("LibreOffice did not start")
            time.sleep(0.5)
    desktop = context.ServiceManager.createInstanceWithContext(
        "com.sun.star.frame.Desktop", context)

    doc = desktop.loadComponentFromURL(
        uno.systemPathToFileUrl(csv_path), "_blank", 0,
        (prop("Hidden", True),
         prop("FilterName", "Text - txt - csv (StarCalc)"),
         # comma, double quote, UTF-8, from line 1, US English, special numbers
         prop("FilterOptions", "44,34,76,1,,1033,false,true")))
    if doc is None:
        raise RuntimeError("LibreOffice did not load the CSV")
    sheet = doc.Sheets.getByIndex(0)
    formats = doc.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")
    locale.Language = "en"
    locale.Country = "US"
    for column, code in FORMATS.items():
        key = formats.queryKey(code, locale, False)
        if key == -1:
            key = formats.addNew(code, locale)
        cells = sheet.getCellRangeByPosition(column, 5, column, 20)
        cells.NumberFormat = key
    # Calc shows text with a line break without its format's text section,
    # unlike other text: that note keeps the General format.
    sheet.getCellByPosition(13, 7).NumberFormat = 0

    doc.storeToURL(uno.systemPathToFileUrl(os.path.join(outdir, "report.xls")),
                   (prop("FilterName", "MS Excel 97"),))
    for name, password in (("report-velvet.xls", "VelvetSweatshop"),
                           ("report-secret.xls", "secret")):
        doc.storeToURL(uno.systemPathToFileUrl(os.path.join(outdir, name)),
                       (prop("FilterName", "MS Excel 97"), prop("Password", password)))
    doc.storeToURL(uno.systemPathToFileUrl(os.path.join(outdir, "report.xlsx")),
                   (prop("FilterName", "Calc MS Excel 2007 XML"),))
    # tab, double quote, UTF-8, from line 1, cells as shown
    doc.storeToURL(uno.systemPathToFileUrl(os.path.join(outdir, "report.txt")),
                   (prop("FilterName", "Text - txt - csv (StarCalc)"),
                    prop("FilterOptions", "9,34,76,1,,0,false,true,true")))
    doc.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
    for _ in range(100):
        if office.poll() is not None:
            break
        time.sleep(0.1)
    stop()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
