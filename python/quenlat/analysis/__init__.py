"""From the bins of a sweep's runs to estimates with honest errors: the table
of quantities, the Gamma method, the points of a sweep, checks against exact
results and the finite-size analysis."""
