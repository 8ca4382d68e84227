"""The report: one row a figure, printed as it is measured."""


class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, value, target=""):
        self.rows.append((what, value, target))
        print("%-62s %-22s %s" % (what, value, target), flush=True)
