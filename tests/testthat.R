library(testthat)
library(Tolvek)

test_check("Tolvek")
