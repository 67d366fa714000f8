#!/usr/bin/python3
"""The conversion template in a real spreadsheet application.

LibreOffice Calc runs under a private X server (not headless, so that
message boxes and run-time error dialogs really appear) with a private
profile. The test loads the template and checks the note, the button and the
imported macro project; then it copies the template into a folder of report
workbooks made here, runs Xls转Txt unmodified, and checks the text files and
the closing message.

usage: libreoffice_test.py TEMPLATE.xls [KORVESSA-MERGE]
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import uno
import unohelper
from com.sun.star.awt import XTopWindowListener
from com.sun.star.beans import PropertyValue

TEMPLATE = None
MERGE_PROGRAM = None
TEMPLATE_NAME = "Xls批量转txt模板.xls"
NOTE = ("用法：将此模板文档保存在需要处理的文件下，开启启用宏功能，\n"
        "然后单击xls转txt按钮即可，生成的txt保存在该文件夹下的同名txt文档中")
# The closing message exactly as Excel on a Chinese system shows it.
MESSAGE = "处理完毕！ 更多批量处理实用功能，请参见《MerrowkitV10.0》"
STEP_SECONDS = 120


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


class Watchdog:
    """Kills the office when one step takes too long: a hung soffice must
    fail the test, not stall it."""

    def __init__(self, office, what):
        self.office = office
        self.what = what
        self.fired = False
        self.timer = threading.Timer(STEP_SECONDS, self._fire)

    def _fire(self):
        self.fired = True
        sys.stderr.write("watchdog: %s took over %d s, stopping the office\n" % (self.what, STEP_SECONDS))
        self.office.kill()

    def __enter__(self):
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()
        if self.fired:
            raise AssertionError("timed out: " + self.what)
        return False


def accessible_texts(context, depth=0):
    """Names and texts of an accessibility subtree, in tree order."""
    found = []
    if context is None or depth > 12:
        return found
    name = context.getAccessibleName()
    if name:
        found.append(name)
    try:
        text = context.getText()
        if text and text != name:
            found.append(text)
    except Exception:
        pass
    for i in range(context.getAccessibleChildCount()):
        child = context.getAccessibleChild(i)
        found += accessible_texts(child.getAccessibleContext() if child else None, depth + 1)
    return found


def press_first_button(context, depth=0):
    from com.sun.star.accessibility.AccessibleRole import PUSH_BUTTON
    if context is None or depth > 12:
        return False
    if context.getAccessibleRole() == PUSH_BUTTON:
        context.doAccessibleAction(0)
        return True
    for i in range(context.getAccessibleChildCount()):
        child = context.getAccessibleChild(i)
        if child and press_first_button(child.getAccessibleContext(), depth + 1):
            return True
    return False


class DialogRecorder(unohelper.Base, XTopWindowListener):
    """Records every top window that opens; a helper thread reads the
    dialog's title and text and answers it with its first button."""

    def __init__(self):
        self.lock = threading.Lock()
        self.pending = []
        self.dialogs = []  # (title, texts)
        self.stop = False
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def windowOpened(self, event):
        with self.lock:
            self.pending.append(event.Source)

    def windowClosing(self, event):
        pass

    def windowClosed(self, event):
        pass

    def windowMinimized(self, event):
        pass

    def windowNormalized(self, event):
        pass

    def windowActivated(self, event):
        pass

    def windowDeactivated(self, event):
        pass

    def disposing(self, event):
        pass

    def _answer(self):
        while not self.stop:
            with self.lock:
                window = self.pending.pop(0) if self.pending else None
            if window is None:
                time.sleep(0.1)
                continue
            time.sleep(0.5)  # let the dialog finish building its contents
            try:
                context = window.getAccessibleContext()
                from com.sun.star.accessibility.AccessibleRole import DIALOG, ALERT
                if context is None or context.getAccessibleRole() not in (DIALOG, ALERT):
                    continue
                texts = accessible_texts(context)
                with self.lock:
                    self.dialogs.append((context.getAccessibleName(), texts))
                press_first_button(context)
            except Exception:  # a window that went away meanwhile
                pass

    def take(self):
        with self.lock:
            dialogs, self.dialogs = self.dialogs, []
        return dialogs


class Office:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="korvessa-lo-profile-")
        # No dialog of the office's own (tip of the day) may pass for one of
        # the macro's.
        os.makedirs(os.path.join(self.profile, "user"))
        with open(os.path.join(self.profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                    'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                    '<item oor:path="/org.openoffice.Office.Common/Misc">'
                    '<prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>\n'
                    '</oor:items>\n')
        self.pipe = "korvessa_template_%d" % os.getpid()
        command = [
            "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
            "soffice", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
            "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
            "--accept=pipe,name=%s;urp;" % self.pipe,
        ]
        # Its own session, so stopping it also stops the X server it runs on.
        self.killed = False
        self.process = subprocess.Popen(command, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Whatever ends this script (a failure in set-up, the test runner's
        # time limit) also ends the office.
        atexit.register(self.kill)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + STEP_SECONDS
        self.context = None
        while self.context is None:
            try:
                self.context = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
            except Exception:
                if time.time() > deadline or self.process.poll() is not None:
                    self.kill()
                    raise RuntimeError("LibreOffice did not start")
                time.sleep(0.5)
        smgr = self.context.ServiceManager
        self.desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", self.context)
        self.recorder = DialogRecorder()
        self.toolkit = smgr.createInstanceWithContext("com.sun.star.awt.Toolkit", self.context)
        self.toolkit.addTopWindowListener(self.recorder)

    def load(self, path, hidden=False):
        with Watchdog(self, "loading " + path):
            doc = self.desktop.loadComponentFromURL(
                uno.systemPathToFileUrl(path), "_blank", 0,
                (prop("MacroExecutionMode", 4), prop("Hidden", hidden)))
        if doc is None:
            raise AssertionError("LibreOffice did not load " + path)
        return doc

    def close(self, doc):
        with Watchdog(self, "closing a document"):
            doc.close(True)

    def make_report(self, path, rows):
        """A BIFF8 workbook with the given rows, as the shop exports them."""
        with Watchdog(self, "writing " + path):
            doc = self.desktop.loadComponentFromURL(
                "private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
            sheet = doc.Sheets.getByIndex(0)
            for r, row in enumerate(rows):
                for c, value in enumerate(row):
                    cell = sheet.getCellByPosition(c, r)
                    if isinstance(value, str):
                        cell.String = value
                    else:
                        cell.Value = value
            doc.storeToURL(uno.systemPathToFileUrl(path),
                           (prop("FilterName", "MS Excel 97"), prop("Overwrite", True)))
            doc.close(True)

    def run_macro(self, doc, procedure, *args):
        provider = doc.getScriptProvider()
        script = provider.getScript(
            "vnd.sun.star.script:VBAProject.Sheet1.%s?language=Basic&location=document" % procedure)
        with Watchdog(self, "running " + procedure):
            return script.invoke(args, (), ())[0]

    def click_button(self, doc):
        """Clicks the sheet's button as a user would, through its window."""
        model = doc.Sheets.getByIndex(0).DrawPage.getByIndex(0).Control
        with Watchdog(self, "clicking the button"):
            view = doc.CurrentController.getControl(model)
            view.getPeer().getAccessibleContext().doAccessibleAction(0)

    def wait_for_dialog(self):
        deadline = time.time() + STEP_SECONDS
        while not self.recorder.dialogs and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(1)  # anything that would follow the first dialog

    def kill(self):
        # Once only: afterwards the group's number may belong to others.
        if self.killed:
            return
        self.killed = True
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def quit(self):
        self.recorder.stop = True
        try:
            self.toolkit.removeTopWindowListener(self.recorder)
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.process.wait(timeout=30)
            self.killed = True  # xvfb-run has stopped its X server itself
        except subprocess.TimeoutExpired:
            pass
        self.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


class TemplateInLibreOffice(unittest.TestCase):
    office = None

    @classmethod
    def setUpClass(cls):
        cls.office = Office()

    @classmethod
    def tearDownClass(cls):
        cls.office.quit()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvessa-template-")
        self.office.recorder.take()

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_template_shows_note_button_and_macro_project(self):
        doc = self.office.load(TEMPLATE, hidden=True)
        try:
            sheets = doc.Sheets
            self.assertEqual([sheets.getByIndex(i).Name for i in range(sheets.Count)],
                             ["Book1", "Sheet2", "Sheet3"])
            first = sheets.getByIndex(0)
            self.assertEqual(first.getCellByPosition(0, 0).String, NOTE)
            values = 1 | 2 | 4 | 16  # numbers, dates, texts, formulas
            for i in range(sheets.Count):
                filled = sheets.getByIndex(i).queryContentCells(values).RangeAddressesAsString
                self.assertEqual(filled, "Book1.A1" if i == 0 else "")
            page = first.DrawPage
            self.assertEqual(page.Count, 1)
            shape = page.getByIndex(0)
            self.assertEqual(shape.ShapeType, "com.sun.star.drawing.ControlShape")
            model = shape.Control
            self.assertEqual(model.Name, "CommandButton1")
            self.assertEqual(model.Label, "xls转txt")
            self.assertEqual(model.FontName, "宋体")
            self.assertAlmostEqual(model.FontHeight, 12.0)
            # Below the note in column A: row 2 starts where row 1 ends.
            self.assertEqual(shape.Position.X, 0)
            self.assertEqual(shape.Position.Y, first.Rows.getByIndex(0).Height)
            self.assertLess(shape.Size.Width, first.Columns.getByIndex(0).Width)

            libraries = doc.BasicLibraries
            self.assertTrue(libraries.hasByName("VBAProject"))
            libraries.loadLibrary("VBAProject")
            library = libraries.getByName("VBAProject")
            self.assertEqual(sorted(library.ElementNames), ["Sheet1", "Sheet2", "Sheet3", "ThisWorkbook"])
            code = library.getByName("Sheet1")
            self.assertIn("Private Sub CommandButton1_Click()", code)
            self.assertIn("Public Sub Xls转Txt()", code)
            for other in ("Sheet2", "Sheet3", "ThisWorkbook"):
                body = [line for line in library.getByName(other).splitlines()
                        if line.strip() and not line.startswith(("Rem ", "Option "))]
                self.assertEqual(body, [], other + " holds no code")
        finally:
            self.office.close(doc)

    def run_in_folder(self, click):
        """Runs the conversion in the test's folder, by the button or by
        calling Xls转Txt; returns the dialogs that appeared."""
        template = os.path.join(self.folder, TEMPLATE_NAME)
        shutil.copyfile(TEMPLATE, template)
        doc = self.office.load(template)
        try:
            if click:
                self.office.click_button(doc)
            else:
                self.office.run_macro(doc, "Xls转Txt")
            self.office.wait_for_dialog()
        finally:
            self.office.close(doc)
            # LibreOffice sometimes carries out the macro's last Close only
            # partly and keeps that workbook open; the files are written.
            for left in list(self.office.desktop.Components):
                self.office.close(left)
        return self.office.recorder.take()

    def listing(self):
        """The folder's files, without LibreOffice's lock files."""
        return sorted(n for n in os.listdir(self.folder) if not n.startswith(".~lock."))

    def assert_closing_message(self, dialogs):
        self.assertEqual(len(dialogs), 1, "exactly the closing message, no error: %r" % (dialogs,))
        title, texts = dialogs[0]
        self.assertEqual(title, "消息")
        self.assertIn(MESSAGE, texts)

    @classmethod
    def decode(cls, *encoded):
        doc = cls.office.load(TEMPLATE, hidden=True)
        try:
            return [cls.office.run_macro(doc, "DecodeName", e) for e in encoded]
        finally:
            cls.office.close(doc)

    def test_product_name_decoding(self):
        # The brackets are GBK byte pairs; LibreOffice's StrConv does not
        # decode GBK, whatever the system's locale.
        cases = [("%A1%B6MerrowkitV10%2E0%A1%B7", "《MerrowkitV10.0》"),
                 ("MerrowkitV10%2E0", "MerrowkitV10.0"), ("a+b", "a b"), ("%41%2e", "A."),
                 ("%a1%b6%A1%b7", "《》"), ("100%", "100%"), ("%4", "%4")]
        self.assertEqual(self.decode(*[e for e, _ in cases]), [d for _, d in cases])
        # Other pairs go through the host's code page: something, never the
        # escapes themselves.
        other, = self.decode("%C4%E3")
        self.assertTrue(other and "%" not in other, other)

    def test_macro_converts_every_other_workbook(self):
        rows = [["标题"], ["关键词", "访客"], ["手机壳", 12], ["数据线", 3]]
        for name in ("a.b.xls", "report1.xls", "报表二.xls"):
            self.office.make_report(os.path.join(self.folder, name), rows)
        # Only the workbook named exactly as the running one is skipped.
        shutil.copyfile(TEMPLATE, os.path.join(self.folder, "模板副本.xls"))
        stale = os.path.join(self.folder, "a.b.txt")
        with open(stale, "wb") as f:
            f.write(b"old")

        dialogs = self.run_in_folder(click=True)

        self.assert_closing_message(dialogs)
        self.assertEqual(self.listing(), sorted([
            "a.b.xls", "a.b.txt", "report1.xls", "report1.txt", "报表二.xls", "报表二.txt",
            "模板副本.xls", "模板副本.txt", TEMPLATE_NAME]))
        with open(stale, "rb") as f:
            self.assertNotEqual(f.read(), b"old", "an existing text file is replaced")

    def test_text_files_of_the_macro_merge_like_their_workbooks(self):
        """LibreOffice's run of the template writes workbooks under the .txt
        names; korvessa-merge reads them by their content."""
        if MERGE_PROGRAM is None:
            self.skipTest("korvessa-merge not given")
        header = [["店铺关键词报表"], ["统计日期", "2026-12-01"], [], ["来源"],
                  ["关键词", "展现", "点击", "排名", "转化", "跳失", "访客数", "浏览",
                   "人均", "下单买家数", "支付件数", "支付金额", "支付转化率", "备注"]]
        reports = {
            "r1.xls": [["手机壳", 1, 2, 3, 4, 5, 12, 1, 1, 2, 2, 59.8, 0.1667, "a"],
                       ["数据线", 1, 2, 3, 4, 5, 3, 1, 1, 0, 0, 0, 0, "b"]],
            "r2.xls": [["手机壳", 1, 2, 3, 4, 5, 8, 1, 1, 1, 1, 19.9, 0.125, "c"]],
        }
        for name, rows in reports.items():
            self.office.make_report(os.path.join(self.folder, name), header + rows)
        self.assert_closing_message(self.run_in_folder(click=True))

        def merge(*names):
            result = subprocess.run([MERGE_PROGRAM] + [os.path.join(self.folder, n) for n in names],
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            return result.stdout

        from_text = merge("r1.txt", "r2.txt")
        self.assertEqual(from_text, merge("r1.xls", "r2.xls"))
        lines = from_text.decode("gbk").splitlines()
        self.assertEqual(lines[1].split("\t")[1:4], ["手机壳", "20", "3"])
        self.assertEqual(lines[2].split("\t")[1:3], ["数据线", "3"])

    def test_macro_in_a_folder_without_reports_still_reports(self):
        dialogs = self.run_in_folder(click=False)
        self.assert_closing_message(dialogs)
        self.assertEqual(self.listing(), [TEMPLATE_NAME])


if __name__ == "__main__":
    TEMPLATE = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        MERGE_PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
