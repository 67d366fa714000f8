#!/usr/bin/python3
"""The conversion template's structure, read back by readers that share no
code with the generator: olefile for the compound file, xlrd for the sheets,
and the small record readers below for the macro project, the drawing and
the control.

usage: structure_test.py TEMPLATE.xls ASSET_DIR GENERATOR
"""
import os
import re
import struct
import subprocess
import tempfile
import sys
import unittest

import olefile
import xlrd

TEMPLATE = None
ASSETS = None
GENERATOR = None
NOTE = ("用法：将此模板文档保存在需要处理的文件下，开启启用宏功能，\n"
        "然后单击xls转txt按钮即可，生成的txt保存在该文件夹下的同名txt文档中")
COMMAND_BUTTON_CLSID = "D7053240-CE69-11CD-A777-00DD01143C57"


def decompress(container):
    """Decompresses an MS-OVBA compressed container."""
    if not container or container[0] != 1:
        raise ValueError("not a compressed container")
    out = bytearray()
    pos = 1
    while pos < len(container):
        header = struct.unpack_from("<H", container, pos)[0]
        size = (header & 0x0FFF) + 3
        if (header >> 12) & 7 != 3:
            raise ValueError("bad chunk signature")
        compressed = header & 0x8000
        chunk = container[pos + 2:pos + size]
        pos += size
        start = len(out)
        if not compressed:
            out += chunk
            continue
        i = 0
        while i < len(chunk):
            flags = chunk[i]
            i += 1
            for bit in range(8):
                if i >= len(chunk):
                    break
                if not flags & (1 << bit):
                    out.append(chunk[i])
                    i += 1
                    continue
                token = struct.unpack_from("<H", chunk, i)[0]
                i += 2
                difference = len(out) - start
                bits = max((difference - 1).bit_length(), 4)
                length = (token & (0xFFFF >> bits)) + 3
                offset = (token >> (16 - bits)) + 1
                for _ in range(length):
                    out.append(out[-offset])
    return bytes(out)


def decrypt(hex_text, project_id):
    """Reverses the CMG/DPB/GC obfuscation; returns the data bytes."""
    data = bytes.fromhex(hex_text)
    seed, version_enc, key_enc = data[0], data[1], data[2]
    assert seed ^ version_enc == 2, "obfuscation version"
    key = sum(project_id.encode("ascii")) & 0xFF
    assert seed ^ key_enc == key, "project key"
    unencrypted, enc1, enc2 = key, key_enc, version_enc
    plain = []
    for b in data[3:]:
        p = b ^ ((enc2 + unencrypted) & 0xFF)
        plain.append(p)
        enc2, enc1, unencrypted = enc1, b, p
    ignored = (seed & 6) >> 1
    length = struct.unpack_from("<I", bytes(plain[ignored:ignored + 4]))[0]
    body = bytes(plain[ignored + 4:])
    assert len(body) == length, "obfuscated length"
    return body


def dir_records(data):
    records = []
    pos = 0
    while pos < len(data):
        rid, size = struct.unpack_from("<HI", data, pos)
        if rid == 0x0009:  # PROJECTVERSION: its size field is a constant
            size = 6
        records.append((rid, data[pos + 6:pos + 6 + size]))
        pos += 6 + size
    return records


def biff_records(stream):
    pos = 0
    while pos + 4 <= len(stream):
        rid, size = struct.unpack_from("<HH", stream, pos)
        yield pos, rid, stream[pos + 4:pos + 4 + size]
        pos += 4 + size
        if rid == 0x000A and pos >= len(stream) - 4:
            break


def substreams(stream):
    """Records of the workbook globals and of each sheet, by BOF."""
    parts = []
    for _, rid, data in biff_records(stream):
        if rid == 0x0809:
            parts.append([])
        if parts:
            parts[-1].append((rid, data))
    return parts


def xl_string(data, pos, count_size):
    count = data[pos] if count_size == 1 else struct.unpack_from("<H", data, pos)[0]
    flags = data[pos + count_size]
    pos += count_size + 1
    if flags & 1:
        return data[pos:pos + 2 * count].decode("utf-16-le")
    return data[pos:pos + count].decode("latin-1")


def guid(data):
    d1, d2, d3 = struct.unpack_from("<IHH", data)
    d4 = data[8:16].hex().upper()
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, d4[:4], d4[4:])


def host_source(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.replace("\r", "").replace("\n", "\r\n").encode("gbk")


class TemplateStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(TEMPLATE, "rb") as f:
            cls.data = f.read()
        cls.ole = olefile.OleFileIO(TEMPLATE)
        cls.book = xlrd.open_workbook(TEMPLATE, formatting_info=True)
        cls.workbook = cls.ole.openstream("Workbook").read()

    def stream(self, *path):
        return self.ole.openstream(list(path)).read()

    def test_compound_file_version_3_with_512_byte_sectors(self):
        self.assertEqual(self.data[:8], bytes.fromhex("D0CF11E0A1B11AE1"))
        self.assertEqual(self.ole.dll_version, 3)
        self.assertEqual(self.ole.sector_size, 512)
        self.assertEqual(len(self.data) % 512, 0)
        streams = sorted("/".join(p) for p in self.ole.listdir())
        self.assertEqual(streams, sorted([
            "Workbook", "Ctls", "_VBA_PROJECT_CUR/PROJECT", "_VBA_PROJECT_CUR/PROJECTwm",
            "_VBA_PROJECT_CUR/VBA/_VBA_PROJECT", "_VBA_PROJECT_CUR/VBA/dir",
            "_VBA_PROJECT_CUR/VBA/ThisWorkbook", "_VBA_PROJECT_CUR/VBA/Sheet1",
            "_VBA_PROJECT_CUR/VBA/Sheet2", "_VBA_PROJECT_CUR/VBA/Sheet3"]))

    def test_sheets_in_order_with_code_names_first_active(self):
        self.assertEqual(self.book.sheet_names(), ["Book1", "Sheet2", "Sheet3"])
        globals_, *sheets = substreams(self.workbook)
        ids = [rid for rid, _ in globals_]
        self.assertIn(0x00D3, ids, "OBPROJ: the workbook has a macro project")
        codenames = [xl_string(d, 0, 2) for rid, d in globals_ if rid == 0x01BA]
        self.assertEqual(codenames, ["ThisWorkbook"])
        sheet_codenames = [[xl_string(d, 0, 2) for rid, d in s if rid == 0x01BA] for s in sheets]
        self.assertEqual(sheet_codenames, [["Sheet1"], ["Sheet2"], ["Sheet3"]])
        window1 = [d for rid, d in globals_ if rid == 0x003D][0]
        self.assertEqual(struct.unpack_from("<H", window1, 10)[0], 0, "first sheet active")
        selected = [struct.unpack_from("<H", [d for rid, d in s if rid == 0x023E][0])[0] & 0x0200
                    for s in sheets]
        self.assertEqual(selected, [0x0200, 0, 0])
        for rid, d in globals_ + [r for s in sheets for r in s]:
            if rid in (0x0012, 0x0019, 0x0013):  # protection, window protection, password
                self.assertEqual(struct.unpack_from("<H", d)[0], 0, "no protection")

    def test_note_is_the_only_cell_with_its_format_and_fonts(self):
        first = self.book.sheet_by_index(0)
        self.assertEqual(first.cell_value(0, 0), NOTE)
        self.assertEqual(len(NOTE), 69)
        for index in range(self.book.nsheets):
            sheet = self.book.sheet_by_index(index)
            filled = [(r, c) for r in range(sheet.nrows) for c in range(sheet.ncols)
                      if sheet.cell_value(r, c) != ""]
            self.assertEqual(filled, [(0, 0)] if index == 0 else [])
        xf = self.book.xf_list[first.cell_xf_index(0, 0)]
        self.assertEqual(xf.alignment.text_wrapped, 1)
        self.assertEqual(xf.alignment.vert_align, 2, "bottom")
        fonts = self.book.font_list
        base = fonts[xf.font_index]
        self.assertEqual((base.name, base.height), ("宋体", 240))
        runs = first.rich_text_runlist_map[(0, 0)]
        pieces = []
        for i, (start, font) in enumerate(runs):
            end = runs[i + 1][0] if i + 1 < len(runs) else len(NOTE)
            pieces.append((NOTE[start:end], fonts[font].name, fonts[font].height))
        latin = [(text, name, height) for text, name, height in pieces if name != "宋体"]
        self.assertEqual(latin, [("xls", "Times New Roman", 240), ("txt", "Times New Roman", 240),
                                 ("txt", "Times New Roman", 240), ("txt", "Times New Roman", 240)])
        self.assertTrue(all(h == 240 for _, _, h in pieces))

    def test_column_a_and_row_1(self):
        first = self.book.sheet_by_index(0)
        # Stored width includes the 5-pixel padding of 8-pixel digits.
        width = first.colinfo_map[0].width
        self.assertEqual(width, 16096)
        self.assertAlmostEqual((width / 256 * 8 - 5) / 8, 62.25)
        self.assertEqual(first.rowinfo_map[0].height, 720, "36 pt in twips")
        self.assertTrue(first.rowinfo_map[0].has_default_height == 0)

    def drawing_and_obj(self):
        sheet = substreams(self.workbook)[1]
        drawings = [d for rid, d in sheet if rid == 0x00EC]
        objs = [d for rid, d in sheet if rid == 0x005D]
        self.assertEqual((len(drawings), len(objs)), (1, 1))
        return drawings[0], objs[0]

    def test_button_drawing_and_obj_record(self):
        drawing, obj = self.drawing_and_obj()
        atoms = {}

        def walk(data, pos, end):
            while pos < end:
                ver_inst, rtype, length = struct.unpack_from("<HHI", data, pos)
                if ver_inst & 0xF == 0xF:
                    walk(data, pos + 8, pos + 8 + length)
                else:
                    atoms.setdefault(rtype, []).append((ver_inst >> 4, data[pos + 8:pos + 8 + length]))
                pos += 8 + length

        walk(drawing, 0, len(drawing))
        shape_types = [inst for inst, _ in atoms[0xF00A]]
        self.assertIn(201, shape_types, "a host-control shape")
        anchor = struct.unpack("<H8H", atoms[0xF010][0][1])
        # column A from the top of row 2 to the top of row 5
        self.assertEqual((anchor[1], anchor[3], anchor[4]), (0, 1, 0))
        self.assertEqual((anchor[5], anchor[7], anchor[8]), (0, 4, 0))
        self.assertIn("CommandButton1".encode("utf-16-le"), atoms[0xF00B][-1][1])

        ft, cb, ot, obj_id = struct.unpack_from("<HHHH", obj)
        self.assertEqual((ft, ot, obj_id), (0x15, 8, 1), "picture object number 1")
        pos = 4 + cb
        subrecords = {}
        while pos + 4 <= len(obj):
            ft, cb = struct.unpack_from("<HH", obj, pos)
            subrecords[ft] = obj[pos + 4:pos + 4 + cb]
            pos += 4 + cb
            if ft == 0:
                break
        flags = struct.unpack_from("<H", subrecords[0x0008])[0]
        self.assertEqual(flags & 0x30, 0x30, "an ActiveX control kept in Ctls")
        fmla = subrecords[0x0009]
        cb_fmla = struct.unpack_from("<H", fmla)[0]
        self.assertEqual(fmla[8], 0x02, "table token")
        self.assertEqual(fmla[13], 0x03, "embedding information")
        count, flags = fmla[14], fmla[16]
        self.assertEqual(flags, 0, "8-bit class name")
        self.assertEqual(fmla[17:17 + count], b"Forms.CommandButton.1")
        position, size = struct.unpack_from("<II", fmla, 2 + cb_fmla)
        self.assertEqual((position, size), (0, len(self.stream("Ctls"))))

    def test_ctls_holds_the_command_button(self):
        ctls = self.stream("Ctls")
        self.assertEqual(guid(ctls), COMMAND_BUTTON_CLSID)
        minor, major, cb, mask = struct.unpack_from("<BBHI", ctls, 16)
        self.assertEqual((minor, major), (0, 2))
        self.assertEqual(mask, 0x28, "caption and size")
        caption_size = struct.unpack_from("<I", ctls, 24)[0]
        self.assertFalse(caption_size & 0x80000000, "UTF-16 caption")
        caption = ctls[28:28 + caption_size].decode("utf-16-le")
        self.assertEqual(caption, "xls转txt")
        extra = 28 + ((caption_size + 3) // 4) * 4
        self.assertEqual(struct.unpack_from("<ii", ctls, extra), (4419, 1164), "44.19 x 11.64 mm")
        text = 20 + cb
        minor, major, cb, mask = struct.unpack_from("<BBHI", ctls, text)
        self.assertEqual(mask, 0x15, "font name, height and character set")
        name_size, height, charset = struct.unpack_from("<IIB", ctls, text + 8)
        self.assertEqual(height, 240, "12 pt")
        self.assertEqual(charset, 134)
        self.assertEqual(ctls[text + 20:text + 20 + name_size].decode("utf-16-le"), "宋体")
        self.assertEqual(len(ctls), text + 4 + cb)

    def test_vba_project(self):
        self.assertEqual(self.stream("_VBA_PROJECT_CUR", "VBA", "_VBA_PROJECT")[:5],
                         bytes.fromhex("CC61FFFF00"), "version-independent: compiled from source")
        records = dir_records(decompress(self.stream("_VBA_PROJECT_CUR", "VBA", "dir")))
        first = {}
        for rid, data in records:
            first.setdefault(rid, data)
        self.assertEqual(struct.unpack("<H", first[0x0003])[0], 936)
        self.assertEqual(first[0x0004], b"VBAProject")
        self.assertEqual([d for r, d in records if r == 0x0016], [b"stdole", b"Office", b"MSForms"])
        self.assertEqual([d for r, d in records if r == 0x0019],
                         [b"ThisWorkbook", b"Sheet1", b"Sheet2", b"Sheet3"])
        self.assertEqual(sum(1 for r, _ in records if r == 0x0022), 4, "four document modules")
        self.assertEqual(set(struct.unpack("<I", d)[0] for r, d in records if r == 0x0031), {0})

        project = self.stream("_VBA_PROJECT_CUR", "PROJECT").decode("ascii")
        props = dict(re.findall(r"^(\w+)=(.*)\r$", project, re.M))
        self.assertEqual(props["Name"], '"VBAProject"')
        project_id = props["ID"].strip('"')
        self.assertEqual(decrypt(props["CMG"].strip('"'), project_id), b"\0\0\0\0", "not protected")
        self.assertEqual(decrypt(props["DPB"].strip('"'), project_id), b"\0", "no password")
        self.assertEqual(decrypt(props["GC"].strip('"'), project_id), b"\xff", "visible")
        self.assertEqual(re.findall(r"^Document=(\w+)/", project, re.M),
                         ["ThisWorkbook", "Sheet1", "Sheet2", "Sheet3"])

    def module_source(self, name):
        return decompress(self.stream("_VBA_PROJECT_CUR", "VBA", name))

    def test_sheet1_source_is_the_macro_file(self):
        source = self.module_source("Sheet1")
        lines = source.split(b"\r\n")
        attributes = []
        for line in lines:
            if not line.startswith(b"Attribute "):
                break
            attributes.append(line)
        self.assertIn(b'Attribute VB_Name = "Sheet1"', attributes)
        self.assertIn(b'Attribute VB_Control = "CommandButton1, 1, 0, MSForms, CommandButton"',
                      attributes)
        body = source[sum(len(a) + 2 for a in attributes):]
        self.assertEqual(body, host_source(os.path.join(ASSETS, "Sheet1.bas")))
        self.assertIn("Public Sub Xls转Txt()".encode("gbk"), body)

    def test_other_modules_hold_no_code(self):
        for name in ("ThisWorkbook", "Sheet2", "Sheet3"):
            lines = [l for l in self.module_source(name).split(b"\r\n") if l]
            self.assertTrue(lines and all(l.startswith(b"Attribute ") for l in lines), name)
            self.assertIn(('Attribute VB_Name = "%s"' % name).encode(), lines)


    def test_generator_output_is_the_same_on_every_run(self):
        with tempfile.TemporaryDirectory() as out:
            for run in ("1", "2"):
                subprocess.run([GENERATOR, ASSETS, os.path.join(out, run + ".xls"),
                                os.path.join(out, run + ".cpp")], check=True)
            for run in ("1", "2"):
                with open(os.path.join(out, run + ".xls"), "rb") as f:
                    self.assertEqual(f.read(), self.data)


if __name__ == "__main__":
    GENERATOR = os.path.abspath(sys.argv.pop(3))
    ASSETS = os.path.abspath(sys.argv.pop(2))
    TEMPLATE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
