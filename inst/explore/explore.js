// The explorer's view: draws what the server binned for the window shown,
// moves and stretches the last picture at once while the mouse pans or
// zooms, and asks the server for the new window shortly after.
(function () {
  "use strict";

  var margin = { left: 78, right: 14, top: 10, bottom: 46 };
  var colours = {
    peak: "#D7301F", persistent: "#6A51A3", selected: "#E7298A",
    halo: "rgba(255,255,255,0.85)", axis: "#333333"
  };

  // Kept on window so that tests and benchmarks can read what is drawn.
  var state = {
    window: null, extent: null, view: null, image: null,
    sequence: 0, drawnSequence: 0, received: 0, requestedAt: {}, timings: [],
    canvas: null, container: null, drag: null, timer: null, lastSent: 0
  };
  window.tolvekExplore = state;

  function plotBox() {
    var width = state.container.clientWidth, height = state.container.clientHeight;
    return {
      left: margin.left, top: margin.top,
      width: Math.max(width - margin.left - margin.right, 10),
      height: Math.max(height - margin.top - margin.bottom, 10)
    };
  }

  function toScreen(x, y) {
    var box = plotBox(), w = state.window;
    return [box.left + (x - w[0]) / (w[1] - w[0]) * box.width,
            box.top + (w[3] - y) / (w[3] - w[2]) * box.height];
  }

  function fromScreen(px, py) {
    var box = plotBox(), w = state.window;
    return [w[0] + (px - box.left) / box.width * (w[1] - w[0]),
            w[3] - (py - box.top) / box.height * (w[3] - w[2])];
  }

  // Position of a data point in the page's viewport, for synthetic clicks.
  state.viewportOf = function (x, y) {
    var rect = state.canvas.getBoundingClientRect(), at = toScreen(x, y);
    return [rect.left + at[0], rect.top + at[1]];
  };
  state.plotBox = plotBox;
  // Shows a window c(left, right, bottom, top), as "Whole cloud" does.
  state.show = function (window) {
    state.window = window.slice();
    draw();
    requestSoon(0);
  };

  function resize() {
    var ratio = window.devicePixelRatio || 1;
    state.canvas.width = Math.round(state.container.clientWidth * ratio);
    state.canvas.height = Math.round(state.container.clientHeight * ratio);
    draw();
    requestSoon(0);
  }

  function send() {
    state.timer = null;
    var box = plotBox();
    state.sequence += 1;
    state.requestedAt[state.sequence] = performance.now();
    state.lastSent = performance.now();
    Shiny.setInputValue("view", {
      window: state.window.slice(), pixels: [Math.round(box.width), Math.round(box.height)],
      sequence: state.sequence
    });
  }

  // While the mouse keeps moving, a request goes out at least every 150 ms.
  function requestSoon(delay) {
    if (state.timer) clearTimeout(state.timer);
    var since = performance.now() - state.lastSent;
    state.timer = setTimeout(send, since > 150 ? 0 : delay);
  }

  function decodeImage(image) {
    var text = atob(image.levels), width = image.width, height = image.height;
    var palette = image.colours.map(function (hex) {
      return [parseInt(hex.substr(1, 2), 16), parseInt(hex.substr(3, 2), 16),
              parseInt(hex.substr(5, 2), 16)];
    });
    var canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    var context = canvas.getContext("2d");
    var pixels = context.createImageData(width, height), data = pixels.data;
    // Levels come column by column of the server's matrix: the primary
    // coordinate fastest, the secondary from the bottom up.
    for (var row = 0; row < height; row++) {
      var out = (height - 1 - row) * width * 4, from = row * width;
      for (var column = 0; column < width; column++, out += 4) {
        var level = text.charCodeAt(from + column);
        if (level) {
          var colour = palette[level - 1];
          data[out] = colour[0]; data[out + 1] = colour[1]; data[out + 2] = colour[2];
          data[out + 3] = 255;
        }
      }
    }
    context.putImageData(pixels, 0, 0);
    return { canvas: canvas, extent: image.extent };
  }

  function receive(message) {
    if (message.sequence < state.drawnSequence) return;
    var arrived = performance.now();
    state.received += 1;
    state.drawnSequence = message.sequence;
    state.view = message;
    state.image = message.image && message.image.levels ? decodeImage(message.image) : null;
    document.getElementById("tolvek-counts").textContent = message.counts;
    draw();
    var drawn = performance.now();
    var sequence = message.sequence, started = state.requestedAt[sequence];
    if (started === undefined) return;
    delete state.requestedAt[sequence];
    // The time counts until the frame with the new picture is painted.
    requestAnimationFrame(function () {
      state.timings.push({
        sequence: sequence, ms: performance.now() - started, answerMs: arrived - started,
        drawMs: drawn - arrived,
        mode: state.image ? "image" : "points", points: message.count,
        window: message.window
      });
    });
  }

  function asArray(value) {
    if (value === null || value === undefined) return [];
    return Array.isArray(value) ? value : [value];
  }

  function seedRadius(size, crowded) { return 5 * size * (crowded ? 0.6 : 1); }

  // Boxes are drawn at least four pixels wide and tall, about their centres.
  function boxOnScreen(peaks, k) {
    var a = toScreen(peaks.left[k], peaks.top[k]), b = toScreen(peaks.right[k], peaks.bottom[k]);
    var padX = Math.max(4 - (b[0] - a[0]), 0) / 2, padY = Math.max(4 - (b[1] - a[1]), 0) / 2;
    return [a[0] - padX, a[1] - padY, b[0] - a[0] + 2 * padX, b[1] - a[1] + 2 * padY];
  }

  function peakList() {
    var peaks = state.view && state.view.peaks;
    if (!peaks) return null;
    var list = {};
    ["id", "x", "y", "left", "right", "bottom", "top", "size", "seed", "box",
     "persistent"].forEach(function (name) { list[name] = asArray(peaks[name]); });
    return list;
  }

  function draw() {
    var canvas = state.canvas, context = canvas.getContext("2d");
    var ratio = canvas.width / Math.max(state.container.clientWidth, 1);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    if (!state.window) return;
    var box = plotBox();
    context.save();
    context.beginPath();
    context.rect(box.left, box.top, box.width, box.height);
    context.clip();
    var view = state.view;
    if (view && state.image) {
      var e = state.image.extent, a = toScreen(e[0], e[3]), b = toScreen(e[1], e[2]);
      context.imageSmoothingEnabled = false;
      context.drawImage(state.image.canvas, a[0], a[1], b[0] - a[0], b[1] - a[1]);
    }
    if (view && view.points) {
      var xs = asArray(view.points.x), ys = asArray(view.points.y),
          shades = asArray(view.points.shade), palette = asArray(view.points.colours);
      var radius = xs.length > 5000 ? 1.8 : 3;
      for (var i = 0; i < xs.length; i++) {
        var at = toScreen(xs[i], ys[i]);
        context.fillStyle = palette[shades[i] - 1];
        context.beginPath();
        context.arc(at[0], at[1], radius, 0, 2 * Math.PI);
        context.fill();
      }
    }
    if (view && view.members) {
      var mx = asArray(view.members.x), my = asArray(view.members.y);
      var ring = view.points ? 4.5 : 2.5;
      context.lineWidth = 1.5;
      context.strokeStyle = colours.selected;
      for (var m = 0; m < mx.length; m++) {
        var p = toScreen(mx[m], my[m]);
        context.beginPath();
        context.arc(p[0], p[1], ring, 0, 2 * Math.PI);
        context.stroke();
      }
    }
    var peaks = peakList(), chosen = view ? view.selected : null;
    if (peaks) {
      var crowded = peaks.seed.filter(Boolean).length > 200, k, r;
      var later = [];
      for (k = 0; k < peaks.id.length; k++) {
        if (peaks.id[k] === chosen) { later.push(k); continue; }
        var colour = peaks.persistent[k] ? colours.persistent : colours.peak;
        if (peaks.box[k] || peaks.persistent[k]) {
          var rect = boxOnScreen(peaks, k);
          context.lineWidth = 2.8; context.strokeStyle = colours.halo;
          context.strokeRect(rect[0], rect[1], rect[2], rect[3]);
          context.lineWidth = 1.2; context.strokeStyle = colour;
          context.strokeRect(rect[0], rect[1], rect[2], rect[3]);
        }
        if (peaks.seed[k]) {
          var s = toScreen(peaks.x[k], peaks.y[k]);
          r = seedRadius(peaks.size[k], crowded);
          context.beginPath();
          context.arc(s[0], s[1], r, 0, 2 * Math.PI);
          context.lineWidth = crowded ? 2.4 : 3; context.strokeStyle = colours.halo;
          context.stroke();
          context.lineWidth = crowded ? 1 : 1.4; context.strokeStyle = colour;
          context.stroke();
        }
      }
      // The selected peak last, above all others.
      later.forEach(function (k) {
        var rect = boxOnScreen(peaks, k), s = toScreen(peaks.x[k], peaks.y[k]);
        context.lineWidth = 5; context.strokeStyle = colours.halo;
        context.strokeRect(rect[0], rect[1], rect[2], rect[3]);
        context.lineWidth = 2.5; context.strokeStyle = colours.selected;
        context.strokeRect(rect[0], rect[1], rect[2], rect[3]);
        context.beginPath();
        context.arc(s[0], s[1], Math.max(seedRadius(peaks.size[k], false), 5), 0, 2 * Math.PI);
        context.stroke();
      });
    }
    context.restore();
    drawAxes(context, box);
  }

  // Round steps of 1, 2 or 5 times a power of ten, about `count` of them.
  function ticks(low, high, count) {
    var span = high - low, step = Math.pow(10, Math.floor(Math.log10(span / count)));
    var error = count / span * step;
    if (error <= 0.15) step *= 10; else if (error <= 0.35) step *= 5; else if (error <= 0.75) step *= 2;
    var digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    var values = [];
    for (var v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) {
      values.push([v, digits <= 12 ? v.toFixed(digits) : v.toPrecision(12)]);
    }
    return values;
  }

  function drawAxes(context, box) {
    var w = state.window;
    context.strokeStyle = colours.axis;
    context.lineWidth = 1;
    context.strokeRect(box.left, box.top, box.width, box.height);
    context.fillStyle = colours.axis;
    context.font = "12px sans-serif";
    context.textAlign = "center";
    context.textBaseline = "top";
    ticks(w[0], w[1], Math.max(2, box.width / 110)).forEach(function (tick) {
      var x = toScreen(tick[0], w[2])[0];
      context.beginPath(); context.moveTo(x, box.top + box.height);
      context.lineTo(x, box.top + box.height + 5); context.stroke();
      context.fillText(tick[1], x, box.top + box.height + 7);
    });
    context.textAlign = "right";
    context.textBaseline = "middle";
    ticks(w[2], w[3], Math.max(2, box.height / 60)).forEach(function (tick) {
      var y = toScreen(w[0], tick[0])[1];
      context.beginPath(); context.moveTo(box.left - 5, y); context.lineTo(box.left, y);
      context.stroke();
      context.fillText(tick[1], box.left - 7, y);
    });
    context.font = "13px sans-serif";
    context.textAlign = "center";
    context.textBaseline = "bottom";
    context.fillText(state.container.getAttribute("data-xlab"),
                     box.left + box.width / 2, box.top + box.height + margin.bottom - 4);
    context.save();
    context.translate(14, box.top + box.height / 2);
    context.rotate(-Math.PI / 2);
    context.textBaseline = "middle";
    context.fillText(state.container.getAttribute("data-ylab"), 0, 0);
    context.restore();
  }

  // Zooms by `factor` (below 1 zooms in) about a point on the screen, along
  // the axes asked for; the window stays between a billionth of the cloud
  // and four times it.
  function zoom(factor, px, py, alongX, alongY) {
    var at = fromScreen(px, py), w = state.window, e = state.extent;
    var limits = [[(e[1] - e[0]) * 1e-9, (e[1] - e[0]) * 4], [(e[3] - e[2]) * 1e-9, (e[3] - e[2]) * 4]];
    function scaled(low, high, centre, limit) {
      var span = Math.min(Math.max((high - low) * factor, limit[0]), limit[1]);
      var share = (centre - low) / (high - low);
      return [centre - share * span, centre - share * span + span];
    }
    var x = alongX ? scaled(w[0], w[1], at[0], limits[0]) : [w[0], w[1]];
    var y = alongY ? scaled(w[2], w[3], at[1], limits[1]) : [w[2], w[3]];
    state.window = [x[0], x[1], y[0], y[1]];
    draw();
    requestSoon(60);
  }

  function local(event) {
    var rect = state.canvas.getBoundingClientRect();
    return [event.clientX - rect.left, event.clientY - rect.top];
  }

  // The peak under a click: the nearest seed within reach, else the
  // smallest box that holds the click.
  function peakAt(px, py) {
    var peaks = peakList();
    if (!peaks) return null;
    var best = null, bestDistance = Infinity, crowded = peaks.seed.filter(Boolean).length > 200;
    for (var k = 0; k < peaks.id.length; k++) {
      if (!peaks.seed[k] && peaks.id[k] !== (state.view && state.view.selected)) continue;
      var s = toScreen(peaks.x[k], peaks.y[k]);
      var distance = Math.hypot(s[0] - px, s[1] - py);
      if (distance <= Math.max(seedRadius(peaks.size[k], crowded), 6) + 2 && distance < bestDistance) {
        best = peaks.id[k]; bestDistance = distance;
      }
    }
    if (best !== null) return best;
    var smallest = Infinity;
    for (k = 0; k < peaks.id.length; k++) {
      if (!peaks.box[k] && !peaks.persistent[k]) continue;
      var rect = boxOnScreen(peaks, k);
      if (px >= rect[0] && px <= rect[0] + rect[2] && py >= rect[1] && py <= rect[1] + rect[3] &&
          rect[2] * rect[3] < smallest) {
        best = peaks.id[k]; smallest = rect[2] * rect[3];
      }
    }
    return best;
  }

  function start() {
    state.container = document.getElementById("tolvek-view");
    state.canvas = document.getElementById("tolvek-canvas");
    state.extent = state.container.getAttribute("data-extent").split(",").map(Number);
    state.window = state.extent.slice();
    var container = state.container;

    container.addEventListener("wheel", function (event) {
      event.preventDefault();
      var delta = event.deltaY || event.deltaX;
      if (event.deltaMode === 1) delta *= 33;
      var at = local(event);
      zoom(Math.exp(delta * 0.0015), at[0], at[1], !event.altKey, !event.shiftKey);
    }, { passive: false });

    container.addEventListener("dblclick", function (event) {
      var at = local(event);
      zoom(0.5, at[0], at[1], true, true);
    });

    container.addEventListener("mousedown", function (event) {
      if (event.button !== 0) return;
      var at = local(event);
      state.drag = { x: at[0], y: at[1], window: state.window.slice(), moved: false };
      container.classList.add("tolvek-dragging");
    });

    window.addEventListener("mousemove", function (event) {
      var drag = state.drag;
      if (!drag) return;
      var at = local(event), box = plotBox(), w = drag.window;
      var dx = at[0] - drag.x, dy = at[1] - drag.y;
      if (!drag.moved && Math.hypot(dx, dy) < 3) return;
      drag.moved = true;
      var shiftX = -dx / box.width * (w[1] - w[0]), shiftY = dy / box.height * (w[3] - w[2]);
      state.window = [w[0] + shiftX, w[1] + shiftX, w[2] + shiftY, w[3] + shiftY];
      draw();
      requestSoon(60);
    });

    window.addEventListener("mouseup", function (event) {
      var drag = state.drag;
      if (!drag) return;
      state.drag = null;
      container.classList.remove("tolvek-dragging");
      if (drag.moved) return;
      var at = local(event), id = peakAt(at[0], at[1]);
      if (id !== null) Shiny.setInputValue("peakClicked", { id: id, at: performance.now() });
    });

    // Filters go to the server a moment after the last key stroke.
    var filterTimer = null;
    function sendFilters() {
      var filters = {};
      document.querySelectorAll(".tolvek-filter").forEach(function (field) {
        var column = field.getAttribute("data-column");
        filters[column] = filters[column] || {};
        filters[column][field.getAttribute("data-end")] = field.value;
      });
      Shiny.setInputValue("filters", filters);
    }
    document.querySelectorAll(".tolvek-filter").forEach(function (field) {
      ["input", "change"].forEach(function (type) {
        field.addEventListener(type, function () {
          if (filterTimer) clearTimeout(filterTimer);
          filterTimer = setTimeout(sendFilters, 300);
        });
      });
    });

    window.addEventListener("resize", resize);
    Shiny.addCustomMessageHandler("tolvek-view", receive);
    Shiny.addCustomMessageHandler("tolvek-goto", function (message) {
      state.show(message.window);
    });
    resize();
  }

  $(document).on("shiny:connected", start);
})();
