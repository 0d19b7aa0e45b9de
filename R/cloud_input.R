# Turns the ways a cloud can be handed to the high-level functions (three
# vectors, or a data frame or matrix with named columns) into three checked
# double vectors of equal length.

cloudColumnDefaults <- c(primary = "primary", secondary = "secondary",
                         intensity = "intensity")

# `need` names the coordinates a caller uses; the others may be missing.
# `argument` is the name the caller gave the cloud, so that messages name it.
readCloud <- function(points, secondary, intensity, columns,
                      need = names(cloudColumnDefaults), argument = "points") {
  columns <- checkColumnNames(columns)[need]
  if (is.data.frame(points) || is.matrix(points)) {
    if (!is.null(secondary) || !is.null(intensity)) {
      stopArg(argument, paste("is a table, so `secondary` and `intensity` are",
                              "taken from its columns and must not be given"))
    }
    available <- colnames(points)
    missing <- columns[!columns %in% available]
    if (length(missing)) {
      stopArg(argument, sprintf("has no column %s; its columns are: %s",
                                paste0("\"", missing, "\"", collapse = ", "),
                                if (length(available)) paste(available, collapse = ", ") else "none"))
    }
    cloud <- lapply(columns, function(column) {
      if (is.data.frame(points)) points[[column]] else points[, column]
    })
  } else {
    given <- list(primary = points, secondary = secondary, intensity = intensity)[need]
    if (any(vapply(given, is.null, logical(1)))) {
      stopArg(argument, paste("must be a data frame or matrix with named",
                              "columns, or the vector of primary coordinates",
                              "together with",
                              paste0("`", setdiff(need, "primary"), "`",
                                     collapse = " and ")))
    }
    cloud <- given
  }
  names(cloud) <- need
  n <- length(cloud$primary)
  for (name in names(cloud)) {
    checkCloudVector(cloud[[name]], argumentLabel(name, points, columns, argument), n)
  }
  lapply(cloud, as.double)
}

# `columns` named (any of primary, secondary, intensity; the others keep their
# default names) or unnamed (all three, in that order); NULL means the
# defaults. Returns all three, named by role.
checkColumnNames <- function(columns) {
  if (is.null(columns)) return(cloudColumnDefaults)
  if (!is.character(columns) || anyNA(columns) || !length(columns)) {
    stopArg("columns", "must be a character vector of column names")
  }
  roles <- names(columns)
  if (is.null(roles) || all(roles == "")) {
    if (length(columns) != 3L) {
      stopArg("columns", sprintf(paste(
        "must name three columns, in the order primary, secondary, intensity,",
        "or be named by role; it has %d unnamed elements"), length(columns)))
    }
    roles <- names(cloudColumnDefaults)
  }
  if (any(roles == "")) {
    stopArg("columns", paste("must be named by role for every element",
                             "(primary, secondary, intensity) or for none"))
  }
  unknown <- setdiff(roles, names(cloudColumnDefaults))
  if (length(unknown)) {
    stopArg("columns", sprintf("has unknown names %s; use primary, secondary, intensity",
                               paste(unknown, collapse = ", ")))
  }
  if (anyDuplicated(roles)) {
    stopArg("columns", sprintf("names the %s column twice", roles[anyDuplicated(roles)]))
  }
  merged <- cloudColumnDefaults
  merged[roles] <- unname(columns)
  merged
}

# Messages name what the caller wrote: the argument for vectors, the column
# for tables.
argumentLabel <- function(name, points, columns, argument = "points") {
  if (is.data.frame(points) || is.matrix(points)) {
    sprintf("%s$%s", argument, checkColumnNames(columns)[[name]])
  } else if (name == "primary") {
    argument
  } else {
    name
  }
}

# The cloud in one canonical order of its rows (by primary, then secondary
# coordinate, then intensity), with `rows` the caller's row of each position.
# The routine's sort moves points with equal primary coordinates by their
# input order, so only a canonical order makes results depend on the set of
# points alone; it is also the routine's own order wherever primary
# coordinates differ.
canonicalCloud <- function(cloud) {
  rows <- order(cloud$primary, cloud$secondary, cloud$intensity,
                method = "radix")
  list(primary = cloud$primary[rows], secondary = cloud$secondary[rows],
       intensity = cloud$intensity[rows], rows = rows)
}
