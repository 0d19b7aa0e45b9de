# Writes a data frame as a markdown table to `file`, one row a line; sourced
# by the benchmarks that keep their tables in bench/.
writeMarkdownTable <- function(table, file) {
  writeLines(c(paste0("| ", paste(names(table), collapse = " | "), " |"),
               paste0("|", strrep("---|", ncol(table))),
               apply(table, 1, function(row) paste0("| ", paste(trimws(row), collapse = " | "), " |"))),
             file)
}
