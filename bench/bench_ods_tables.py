"""Loading OpenDocument files with many tables: 1,024, 2,048 and 4,096 tables
of one row each, loaded with load_workbook and, where installed, with
python-calamine (every sheet read). Aim: the time grows linearly with the
number of tables (4,096 about twice 2,048), and a file declaring 100,000
tables fails at once with the sheet-limit message."""
import os
import tempfile
import time
import zipfile

import verdamo

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')


def write(path, tables):
    row = ('<table:table-row><table:table-cell office:value-type="float" office:value="{0}"/>'
           '<table:table-cell office:value-type="string"><text:p>t{0}</text:p></table:table-cell>'
           '</table:table-row>')
    body = "".join(f'<table:table table:name="T{i}">{row.format(i)}</table:table>' for i in range(tables))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml",
                    '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                    'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                    '<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.spreadsheet" '
                    'manifest:full-path="/"/><manifest:file-entry manifest:media-type="text/xml" '
                    'manifest:full-path="content.xml"/></manifest:manifest>')
        z.writestr("content.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {NS}>'
                                  f"<office:body><office:spreadsheet>{body}</office:spreadsheet></office:body>"
                                  "</office:document-content>")


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def calamine_load(path):
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(path)
    for name in wb.sheet_names:
        wb.get_sheet_by_name(name).to_python()


def main():
    try:
        import python_calamine  # noqa: F401
        peers = True
    except ImportError:
        peers = False
    with tempfile.TemporaryDirectory() as d:
        ours = {}
        for n in (1024, 2048, 4096):
            path = os.path.join(d, f"t{n}.ods")
            write(path, n)
            ours[n] = best(lambda: verdamo.load_workbook(path))
            line = f"{n:>6} tables: verdamo {ours[n] * 1000:8.2f} ms"
            if peers:
                theirs = best(lambda: calamine_load(path), runs=3)
                line += f"   python-calamine {theirs * 1000:8.2f} ms   ratio {ours[n] / theirs:5.2f}"
            print(line)
        print(f"4096/2048 time ratio: {ours[4096] / ours[2048]:.2f} (linear is about 2)")
        path = os.path.join(d, "t100000.ods")
        write(path, 100_000)
        t = time.perf_counter()
        try:
            verdamo.load_workbook(path)
            outcome = "loaded (unexpected)"
        except OSError as e:
            outcome = str(e)
        print(f"100000 tables: {(time.perf_counter() - t) * 1000:.1f} ms: {outcome}")


if __name__ == "__main__":
    main()
