library(testthat)
library(mvmix)

test_check("mvmix")
