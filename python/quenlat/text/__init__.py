"""How numbers and counts read in printed text: value(error) notation and plurals."""
