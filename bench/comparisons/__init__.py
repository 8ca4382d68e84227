"""The comparisons bench/compare runs, one module each, with the runner,
the report and the data sets they share."""
