# A headless Chromium driven through chromote, and the explorer served by a
# fresh R process, for the browser tests and bench/explore.R.

# Chromium as named by the option tolvek.chromium or CHROMOTE_CHROME, else
# found on the PATH; "" when there is none.
findChromium <- function() {
  given <- c(getOption("tolvek.chromium", ""), Sys.getenv("CHROMOTE_CHROME"))
  given <- given[nzchar(given)]
  if (length(given)) return(if (file.exists(given[1])) given[1] else "")
  found <- Sys.which(c("chromium", "chromium-browser"))
  found <- found[nzchar(found)]
  if (length(found)) unname(found[1]) else ""
}

# Why no browser test can run here, or NULL when one can.
browserMissing <- function() {
  packages <- c("chromote", "processx", "shiny", "DT", "httpuv")
  absent <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(absent)) {
    return(sprintf("the browser tests need the R package%s %s (tools/install-deps.sh installs them)",
                   if (length(absent) > 1L) "s" else "", paste(absent, collapse = ", ")))
  }
  if (!nzchar(findChromium())) {
    return(paste("no Chromium found: install Debian's chromium (tools/install-deps.sh",
                 "does), or name one in CHROMOTE_CHROME"))
  }
  NULL
}

# A headless browser with a page of `width` by `height` pixels. The network
# stays closed to it; as root, Chromium's sandbox cannot start.
openBrowser <- function(width = 1280, height = 1000) {
  profile <- tempfile("chromium-profile-")
  dir.create(profile)
  arguments <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--hide-scrollbars", paste0("--user-data-dir=", profile))
  if (identical(Sys.info()[["effective_user"]], "root")) {
    arguments <- c(arguments, "--no-sandbox")
  }
  # Sanitized test runs preload their runtimes into R; the browser must not
  # inherit them.
  preload <- Sys.getenv("LD_PRELOAD", NA)
  Sys.unsetenv("LD_PRELOAD")
  on.exit(if (!is.na(preload)) Sys.setenv(LD_PRELOAD = preload), add = TRUE)
  chrome <- chromote::Chrome$new(path = findChromium(), args = arguments)
  browser <- chromote::Chromote$new(browser = chrome)
  session <- browser$new_session(width = width, height = height)
  list(browser = browser, session = session, profile = profile)
}

closeBrowser <- function(browser) {
  try(browser$session$close(), silent = TRUE)
  try(browser$browser$close(), silent = TRUE)
  unlink(browser$profile, recursive = TRUE)
}

# Serves explore() on a free port from a fresh R process that runs `setup`
# (R code that makes `peaks` and `cloud`) first; `arguments` go to
# explore(). Returns the process and the page's address once it answers.
serveExplorer <- function(setup, arguments = "", timeout = 300) {
  port <- httpuv::randomPort()
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(Tolvek))", setup,
               sprintf("explore(peaks, cloud, port = %d, launch.browser = FALSE%s)", port,
                       if (nzchar(arguments)) paste0(", ", arguments) else "")),
             script)
  log <- tempfile(fileext = ".log")
  runner <- Sys.getenv("TOLVEK_R", file.path(R.home("bin"), "Rscript"))
  process <- processx::process$new(
    runner, script, stdout = log, stderr = "2>&1", cleanup = TRUE,
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)))
  address <- sprintf("http://127.0.0.1:%d/", port)
  deadline <- Sys.time() + timeout
  repeat {
    if (pageAnswers(address)) break
    if (!process$is_alive() || Sys.time() > deadline) {
      process$kill()
      stop("the explorer did not start:\n", paste(readLines(log), collapse = "\n"))
    }
    Sys.sleep(0.2)
  }
  list(process = process, address = address, log = log, script = script)
}

pageAnswers <- function(address) {
  connection <- url(address)
  on.exit(close(connection))
  tryCatch(suppressWarnings(length(readLines(connection, warn = FALSE)) > 0L),
           error = function(e) FALSE)
}

stopExplorer <- function(served) {
  if (served$process$is_alive()) served$process$kill()
  unlink(c(served$log, served$script))
}

# The value of a JavaScript expression in the page.
pageValue <- function(session, expression) {
  result <- session$Runtime$evaluate(expression, returnByValue = TRUE)
  if (!is.null(result$exceptionDetails)) {
    stop("the page failed on `", expression, "`: ", result$exceptionDetails$text)
  }
  result$result$value
}

# Waits until a JavaScript expression is true in the page.
waitForPage <- function(session, expression, timeout = 60) {
  deadline <- Sys.time() + timeout
  while (!isTRUE(pageValue(session, expression))) {
    if (Sys.time() > deadline) stop("the page never showed `", expression, "`")
    Sys.sleep(0.05)
  }
  invisible(TRUE)
}

# How many views the page has drawn so far.
drawnViews <- function(session) {
  pageValue(session, "window.tolvekExplore ? window.tolvekExplore.timings.length : 0")
}

# Runs `action` (which makes the page ask for views) and waits until the
# last view it asked for is drawn; returns the page's record of that view.
afterNextView <- function(session, action, timeout = 60) {
  before <- pageValue(session, "window.tolvekExplore.sequence")
  action()
  latestDrawn <- paste(
    "window.tolvekExplore.timings.some(function (t) {",
    "return t.sequence == window.tolvekExplore.sequence; })")
  waitForPage(session, sprintf("window.tolvekExplore.sequence > %d", before), timeout)
  repeat {
    waitForPage(session, latestDrawn, timeout)
    latest <- pageValue(session, "window.tolvekExplore.sequence")
    # A request still waiting for the mouse to rest goes out shortly; one
    # may also have gone out between the two readings above, and then the
    # view read is not drawn yet.
    Sys.sleep(0.3)
    drawn <- pageValue(session, sprintf(
      "window.tolvekExplore.timings.some(function (t) { return t.sequence == %d; })", latest))
    if (pageValue(session, "window.tolvekExplore.sequence") == latest && isTRUE(drawn)) break
  }
  pageValue(session, sprintf(
    "window.tolvekExplore.timings.filter(function (t) { return t.sequence == %d; })[0]",
    latest))
}

# The middle of the plot in viewport coordinates, scrolled into view first.
viewCentre <- function(session) {
  unlist(pageValue(session, paste(
    "(function () { var c = document.getElementById('tolvek-canvas');",
    "c.scrollIntoView({block: 'center'}); var r = c.getBoundingClientRect(),",
    "b = window.tolvekExplore.plotBox();",
    "return [r.left + b.left + b.width / 2, r.top + b.top + b.height / 2]; })()")))
}

# Mouse input as a user gives it, at viewport coordinates.
mouseClick <- function(session, x, y) {
  for (type in c("mousePressed", "mouseReleased")) {
    session$Input$dispatchMouseEvent(type = type, x = x, y = y, button = "left",
                                     clickCount = 1)
  }
}

mouseWheel <- function(session, x, y, deltaY, modifiers = 0) {
  session$Input$dispatchMouseEvent(type = "mouseWheel", x = x, y = y, deltaX = 0,
                                   deltaY = deltaY, modifiers = modifiers)
}

mouseDrag <- function(session, from, to, steps = 8) {
  session$Input$dispatchMouseEvent(type = "mousePressed", x = from[1], y = from[2],
                                   button = "left", clickCount = 1)
  for (k in seq_len(steps)) {
    at <- from + (to - from) * k / steps
    session$Input$dispatchMouseEvent(type = "mouseMoved", x = at[1], y = at[2],
                                     button = "left")
  }
  session$Input$dispatchMouseEvent(type = "mouseReleased", x = to[1], y = to[2],
                                   button = "left", clickCount = 1)
}

# Clicks the middle of the element a JavaScript expression gives, scrolled
# into view first; FALSE when there is no such element.
clickElement <- function(session, element) {
  at <- pageValue(session, sprintf(paste(
    "(function () { var e = %s; if (!e) return null; e.scrollIntoView({block: 'center'});",
    "var r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
    element))
  if (is.null(at)) return(FALSE)
  mouseClick(session, at[[1]], at[[2]])
  TRUE
}
