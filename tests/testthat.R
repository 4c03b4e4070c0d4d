library(testthat)
library(oskelfile)

test_check("oskelfile")
