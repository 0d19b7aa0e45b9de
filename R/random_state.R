# The random-number state of the session lives in `.Random.seed` in the
# global environment, and its absence means something too: a fresh session
# has none until the first draw. Functions that must not disturb it (a seeded
# simulation, the compiled routines, whose entries open a random-number scope
# that writes the state back and so creates it in a fresh worker) save it
# first and put it back on the way out.

# Returns a function that puts the random-number state back as it was,
# including its absence in a fresh session.
saveRandomState <- function() {
  global <- globalenv()
  had <- exists(".Random.seed", envir = global, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = global, inherits = FALSE)
  function() {
    if (had) {
      assign(".Random.seed", saved, envir = global)
    } else if (exists(".Random.seed", envir = global, inherits = FALSE)) {
      rm(".Random.seed", envir = global)
    }
  }
}

# Evaluates `expression` and returns its value with the random-number state
# as it was before, also when `expression` fails.
keepRandomState <- function(expression) {
  restoreRandomState <- saveRandomState()
  on.exit(restoreRandomState(), add = TRUE)
  expression
}
