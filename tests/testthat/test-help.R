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

# The usage sections as R code, with \method{generic}{class} as the generic.
usageCode <- function(page) {
  usage <- Filter(function(section) identical(attr(section, "Rd_tag"), "\\usage"), page)
  if (!length(usage)) return(NULL)
  text <- paste(as.character(unlist(usage)), collapse = "")
  gsub("\\\\method\\{([^}]+)\\}\\{([^}]+)\\}", "\\1", text)
}

test_that("usages show methods as their generics and no internal object", {
  pages <- tools::Rd_db("Tolvek")
  namespace <- asNamespace("Tolvek")
  internal <- setdiff(ls(namespace, all.names = TRUE), getNamespaceExports("Tolvek"))
  methods <- unlist(lapply(c("print", "summary", "plot", "autoplot", "fortify", "update",
                             "predict", "as.data.frame", "subset"), function(generic) {
    grep(paste0("^", generic, "\\.tolvek|^", generic, "\\.summary\\.tolvek"), internal,
         value = TRUE)
  }))
  expect_true(all(c("fortify.tolvek_peaks", "print.tolvek_batch") %in% methods))
  for (name in names(pages)) {
    code <- usageCode(pages[[name]])
    if (is.null(code)) next
    for (call in as.list(parse(text = code))) {
      callee <- as.character(call[[1]])
      expect_false(callee %in% methods, label = sprintf("%s shows %s() as callable", name, callee))
      defaults <- as.list(call)[-1]
      arguments <- names(defaults)
      used <- unique(unlist(lapply(defaults, all.names)))
      hidden <- setdiff(intersect(used, internal), arguments)
      expect_identical(hidden, character(), label = sprintf("%s: usage of %s", name, callee))
    }
  }
})

test_that("every print method has a help page, and the package page runs its example quietly", {
  registered <- getNamespaceInfo("Tolvek", "S3methods")
  printed <- registered[registered[, 1] == "print", 2]
  expect_true(all(c("tolvek_batch", "summary.tolvek_batch", "tolvek_failed_sample") %in% printed))
  for (class in printed) {
    expect_gt(length(utils::help(paste0("print.", class), package = "Tolvek")), 0,
              label = paste0("help for print.", class))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(utils::capture.output(
    utils::example("Tolvek", package = "Tolvek", character.only = TRUE, ask = FALSE,
                   local = new.env())))
  expect_gt(length(utils::help("Tolvek", package = "Tolvek")), 0)
})
