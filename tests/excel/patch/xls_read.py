"""Reads an .xls back for the patch tests, as a reader of its own.

Prints each cell as "sheet<TAB>row<TAB>column<TAB>kind<TAB>value", then
"positions: ok" when every position the workbook stream stores (each
sheet's start, each sheet's index of row blocks, each row block's offsets)
points where it should, or what does not.
"""
import struct
import sys

import xlrd
from xlrd import compdoc

CELLS = {0x0006, 0x00BD, 0x00BE, 0x00D6, 0x00FD, 0x0201, 0x0203, 0x0204, 0x0205, 0x027E}


def cells(path):
    book = xlrd.open_workbook(path)
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                value = cell.value
                if cell.ctype == xlrd.XL_CELL_NUMBER:
                    value = repr(value)
                elif cell.ctype == xlrd.XL_CELL_ERROR:
                    value = xlrd.error_text_from_code[value]
                print("%s\t%d\t%d\t%s\t%s" % (sheet.name, r, c, xlrd.sheet.ctype_text[cell.ctype], value))


def positions(path):
    data = open(path, "rb").read()
    stream = compdoc.CompDoc(data, logfile=open("/dev/null", "w")).get_named_stream("Workbook")
    records, at = {}, 0
    order = []
    while at + 4 <= len(stream):
        kind, length = struct.unpack("<HH", stream[at:at + 4])
        records[at] = (kind, stream[at + 4:at + 4 + length])
        order.append(at)
        at += 4 + length
    faults = []
    for at in order:
        kind, body = records[at]
        if kind == 0x0085 and records.get(struct.unpack("<I", body[:4])[0], (0,))[0] != 0x0809:
            faults.append("BOUNDSHEET at %d" % at)
        if kind == 0x020B:
            for k in range(12, len(body), 4):
                want = 0x0055 if k == 12 else 0x00D7
                position = struct.unpack("<I", body[k:k + 4])[0]
                got = records.get(position, (0,))[0]
                if got != want and not (k == 12 and position == 0):  # some writers leave DEFCOLWIDTH's out
                    faults.append("INDEX at %d entry %d" % (at, k))
    block = None
    for at in order:
        kind, body = records[at]
        if kind == 0x0208:
            if block is None or block["cells"]:
                block = {"rows": [], "first": {}, "cells": False}
            block["rows"].append((struct.unpack("<H", body[:2])[0], at))
        elif kind in CELLS and block is not None:
            block["cells"] = True
            block["first"].setdefault(struct.unpack("<H", body[:2])[0], at)
        elif kind == 0x00D7 and block is not None:
            want = [at - block["rows"][0][1]]
            previous = block["rows"][0][1] + 20
            for row, _ in block["rows"]:
                # A row's cells start at its first cell or a later row's, or at the DBCELL.
                later = [p for r, p in block["first"].items() if r >= row]
                start = min(later) if later else at
                want.append(start - previous)
                previous = start
            got = list(struct.unpack("<I%dH" % ((len(body) - 4) // 2), body))
            if got != want:
                faults.append("DBCELL at %d" % at)
            block = None
    print("positions: " + (", ".join(faults) if faults else "ok"))


cells(sys.argv[1])
positions(sys.argv[1])
