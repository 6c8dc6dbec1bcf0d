# Suites of the worker pool and kernel execution.
