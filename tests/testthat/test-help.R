# The help pages as a reader sees them: rendered text with no markdown left
# over, links between the pages, and literal percent signs kept.

test_that("no help page shows raw markdown, and every page links to others", {
  pages <- tools::Rd_db("Tolvek")
  expect_gt(length(pages), 5)
  for (name in names(pages)) {
    text <- paste(utils::capture.output(tools::Rd2txt(pages[[name]])), collapse = "\n")
    expect_false(grepl("`", text, fixed = TRUE), label = paste(name, "shows a backtick"))
    expect_false(grepl("\\[[A-Za-z.:]+\\(\\)\\]", text),
                 label = paste(name, "shows a raw link"))
    links <- tools:::.Rd_get_xrefs(pages[[name]])
    expect_gt(nrow(links), 0)
  }
  simulate <- paste(utils::capture.output(tools::Rd2txt(pages[["simulateCloud.Rd"]])),
                    collapse = " ")
  expect_match(simulate, "pointsPerPeak %/% 2", fixed = TRUE)
})
