"""The smallest .xlsx package that holds given worksheets, written directly:
for files too large to build through a writer in a test's time."""
import zipfile

from openpyxl.utils import get_column_letter

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def write_sheets_package(path, sheets, names=None):
    """Writes `sheets`, a list of (name, worksheet XML), as a package at
    `path`, with the workbook names `names` (name -> formula text)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/></Types>')
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook {NS} xmlns:r="{REL}"><sheets>'
                   + "".join(f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>'
                             for i, (name, _) in enumerate(sheets, 1))
                   + "</sheets>"
                   + ("<definedNames>" + "".join(f'<definedName name="{n}">{t}</definedName>'
                                                 for n, t in names.items()) + "</definedNames>" if names else "")
                   + "</workbook>")
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   + "".join(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>'
                             for i in range(1, len(sheets) + 1))
                   + "</Relationships>")
        for i, (_, xml) in enumerate(sheets, 1):
            z.writestr(f"xl/worksheets/sheet{i}.xml", xml)
    return str(path)


def many_area_book(path, areas):
    """A package of one sheet, D, with A1 = 1 and a workbook name, Many, of
    `areas` one-cell areas (D!$A$1,D!$B$1, ..., 300 to a row)."""
    refs = ",".join(f"D!${get_column_letter(1 + i % 300)}${1 + i // 300}" for i in range(areas))
    sheet = f'<worksheet {NS}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    return write_sheets_package(path, [("D", sheet)], names={"Many": refs})
