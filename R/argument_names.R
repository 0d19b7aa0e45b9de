# Names of arguments. A misspelt name is reported with the name it most
# resembles, by the functions and by the batches alike.

# The candidate that `name` most likely misspells: the only one it begins,
# or the closest by edit distance when that distance is small.
nearestName <- function(name, candidates) {
  if (!length(candidates) || !nzchar(name)) return(NULL)
  prefixOf <- candidates[startsWith(candidates, name)]
  if (length(prefixOf) == 1L) return(prefixOf)
  distance <- drop(utils::adist(name, candidates, ignore.case = TRUE))
  if (min(distance) > max(2L, nchar(name) %/% 4L)) return(NULL)
  candidates[which.min(distance)]
}

# One line per unknown name: "unknown <what> `name`; did you mean `known`?".
unknownNames <- function(names, known, what) {
  paste(vapply(names, function(name) {
    nearest <- nearestName(name, known)
    sprintf("unknown %s `%s`%s", what, name,
            if (is.null(nearest)) "" else sprintf("; did you mean `%s`?", nearest))
  }, character(1)), collapse = "\n")
}

# Called first by every exported function whose `...` takes nothing: the dots
# are there only so that a misspelt argument lands in them and is named with
# the closest argument of the function, where R would say "unused argument".
# The arguments are not evaluated. `.allowed` names arguments that other
# methods of the generic take and callers pass along, to be ignored.
checkNoExtraArguments <- function(..., .allowed = character()) {
  if (!...length()) return(invisible())
  given <- names(substitute(list(...)))[-1L]
  if (is.null(given)) given <- character(...length())
  given <- given[!given %in% .allowed]
  if (!length(given)) return(invisible())
  definition <- sys.function(-1L)
  known <- setdiff(names(formals(definition)), "...")
  owner <- paste0(functionName(sys.call(-1L)[[1L]], definition), "()")
  named <- given[nzchar(given)]
  if (length(named)) {
    stop(sprintf("%s: %s", owner, unknownNames(named, known, "argument")), call. = FALSE)
  }
  stop(sprintf("%s: %s unnamed argument%s more than it takes; give the arguments by name",
               owner, length(given), if (length(given) > 1L) "s" else ""), call. = FALSE)
}

# The name the caller knows a function by, also when do.call() was handed
# the function itself.
functionName <- function(called, definition) {
  if (is.name(called)) return(as.character(called))
  if (is.call(called) && identical(called[[1L]], as.name("::"))) {
    return(as.character(called[[3L]]))
  }
  namespace <- asNamespace("Tolvek")
  for (name in ls(namespace, all.names = TRUE)) {
    if (identical(get(name, envir = namespace), definition)) return(name)
  }
  "the function"
}
