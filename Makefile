# Developer shortcuts. Each target works from the source tree; the package
# must be installed for `test` and `fuzz` (for example with `make install`).
LIB ?=
RLIB = $(if $(LIB),R_LIBS=$(LIB),)
FUZZ_CALLS ?= 3000
FUZZ_SEED ?= 20261220

.PHONY: install test sanitize fuzz fuzz-long

install:
	R CMD INSTALL $(if $(LIB),-l $(LIB),) .

test:
	$(RLIB) Rscript tools/run-tests.R

# ASan/UBSan build in a temporary library; runs the tests and a fuzz batch.
sanitize:
	FUZZ_CALLS=$(FUZZ_CALLS) FUZZ_SEED=$(FUZZ_SEED) bash tools/sanitize.sh

fuzz:
	$(RLIB) Rscript tools/fuzz.R --calls=$(FUZZ_CALLS) --seed=$(FUZZ_SEED)

# A long run with a fresh seed each time.
fuzz-long:
	$(RLIB) Rscript tools/fuzz.R --calls=200000 --batch=2000 --seed=$$(date +%s)
