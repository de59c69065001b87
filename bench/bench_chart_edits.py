"""Chart and drawing edits queued through Python, each tried against its part
when made: a line chart of 250 series (written by XlsxWriter) takes 1,000
series edits (line colour, marker size, smoothing, values formula on every
series), and a drawing of 500 shapes (bench_drawings' workbook) an anchor and
a name edit on every shape. Reported: the time of the first 100 calls, made
on a part with nothing queued, and of the same 100 calls again with new
values once all 1,000 are queued, their ratio (aim: at most 1.5, a call
costing the same however many edits its part holds; the same calls, so where
their series or shapes stand in the part does not count), and the save. No
peer tries edits when made, so there is no ratio to one."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verdamo  # noqa: E402
from bench_drawings import DRAWING, workbook  # noqa: E402
from timing import timed  # noqa: E402

SERIES = 250
CHART = "xl/charts/chart1.xml"


def chart_book(path):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(10):
        ws.write_row(r, 0, [r + c for c in range(SERIES + 1)])
    chart = wb.add_chart({"type": "line"})
    for i in range(SERIES):
        chart.add_series({"categories": ["Data", 1, 0, 9, 0], "values": ["Data", 1, i + 1, 9, i + 1],
                          "line": {"color": "#00FF00"}, "marker": {"type": "square", "size": 4}})
    ws.insert_chart("B12", chart)
    wb.close()


def first_and_again(calls):
    """Seconds of the first 100 calls of `calls(0)`, and of the same 100
    calls of `calls(1)` (new values) after the rest of `calls(0)` ran."""
    def timed_calls(batch):
        start = time.perf_counter()
        for call in batch:
            call()
        return time.perf_counter() - start

    first_pass = calls(0)
    first = timed_calls(first_pass[:100])
    for call in first_pass[100:]:
        call()
    return first, timed_calls(calls(1)[:100])


def report(name, first, again, save):
    print(f"{name:<44} verdamo first 100 {first * 1e3:8.1f} ms   again, 1,000 queued {again * 1e3:8.1f} ms   "
          f"x{again / first:.2f} (aim: at most 1.5)   save {save * 1e3:8.1f} ms")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        try:
            src = os.path.join(tmp, "chart.xlsx")
            chart_book(src)
        except ImportError:
            print("XlsxWriter is not installed: no chart book")
        else:
            vm = verdamo.load_workbook(src)
            colors, sizes, smooth = ("FF0000", "0000FF"), (5, 6), (True, False)
            values = ("Data!$B$2:$B$10", "Data!$C$2:$C$10")

            def chart_calls(k):
                calls = []
                for i in range(SERIES):
                    calls += [lambda i=i: vm.set_chart_series_line_color(CHART, i, colors[k]),
                              lambda i=i: vm.set_chart_series_marker_size(CHART, i, sizes[k]),
                              lambda i=i: vm.set_chart_series_smooth(CHART, i, smooth[k]),
                              lambda i=i: vm.set_chart_series_formulas(CHART, i, None, values[k])]
                return calls

            first, again = first_and_again(chart_calls)
            report("chart edits, 1,000 on 250 series", first, again,
                   timed(lambda: vm.save_workbook(os.path.join(tmp, "out.xlsx"))))

        src = os.path.join(tmp, "drawing.xlsx")
        workbook(src, 500)
        vm = verdamo.load_workbook(src)

        def drawing_calls(k):
            calls = []
            for i in range(500):
                calls += [lambda i=i: vm.set_drawing_anchor(DRAWING, i, i + 2 + k, 2, i + 4 + k, 5),
                          lambda i=i: vm.set_drawing_shape_name(DRAWING, i, f"Edited {i} {k}")]
            return calls

        first, again = first_and_again(drawing_calls)
        report("drawing edits, 1,000 on 500 shapes", first, again,
               timed(lambda: vm.save_workbook(os.path.join(tmp, "out.xlsx"))))


if __name__ == "__main__":
    main()
