// The four live graphs: one Chart.js line chart per kind of series, on a linear time axis
// (seconds since 1970) that shows the chosen span up to now. Points older than the history
// the server keeps are dropped, so a page left open holds at most an hour.
'use strict';

const Graphs = (() => {
  const kinds = ['temperature', 'fan', 'voltage', 'power'];
  const palette = ['#1e88e5', '#e53935', '#43a047', '#fb8c00', '#8e24aa', '#00acc1',
                   '#6d4c41', '#c0ca33', '#d81b60', '#546e7a'];
  const charts = {};
  const datasetOf = {};  // series key -> dataset
  let span = 300;
  let keep = 3600;
  let pending = false;

  function clock(seconds) {
    const d = new Date(seconds * 1000);
    return d.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit'});
  }

  function makeChart(kind, series) {
    const figure = document.getElementById('graph-' + kind);
    const datasets = series.filter(s => s.kind === kind).map((s, i) => {
      const limit = s.key === 'pl1' || s.key === 'pl2';
      const dataset = {
        label: s.name, key: s.key, data: [], borderWidth: limit ? 1.5 : 2,
        borderColor: limit ? (s.key === 'pl1' ? '#fb8c00' : '#e53935') : palette[i % palette.length],
        borderDash: limit ? [6, 4] : [], pointRadius: 0, spanGaps: false,
      };
      datasetOf[s.key] = dataset;
      return dataset;
    });
    charts[kind] = new Chart(figure.querySelector('canvas'), {
      type: 'line',
      data: {datasets},
      options: {
        animation: false, parsing: false, normalized: true, responsive: true,
        maintainAspectRatio: false, interaction: {mode: 'nearest', intersect: false},
        scales: {x: {type: 'linear', ticks: {callback: clock, maxTicksLimit: 6}}},
        plugins: {legend: {labels: {boxWidth: 12}},
                  tooltip: {callbacks: {title: items => items.length ? clock(items[0].parsed.x) : ''}}},
      },
    });
  }

  function redraw() {
    pending = false;
    const now = Date.now() / 1000;
    for (const kind of kinds) {
      const chart = charts[kind];
      if (!chart) continue;
      chart.options.scales.x.min = now - span;
      chart.options.scales.x.max = now;
      chart.update('none');
      const points = chart.data.datasets.reduce((n, d) => n + d.data.length, 0);
      document.getElementById('graph-' + kind).dataset.points = String(points);
    }
  }

  function schedule() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(redraw);
    }
  }

  return {
    // `series` from /api/session, `history` from /api/history.
    start(series, history, historySeconds) {
      keep = historySeconds;
      for (const kind of kinds) makeChart(kind, series);
      history.series.forEach(s => {
        const dataset = datasetOf[s.key];
        if (dataset) dataset.data = history.times.map((t, i) => ({x: t, y: s.values[i]}));
      });
      schedule();
    },
    // One sample of the live stream: {time, values: {key: value or null}}.
    add(sample) {
      for (const [key, value] of Object.entries(sample.values)) {
        const dataset = datasetOf[key];
        if (!dataset) continue;
        dataset.data.push({x: sample.time, y: value});
        while (dataset.data.length && dataset.data[0].x < sample.time - keep) dataset.data.shift();
      }
      schedule();
    },
    // The alarmed series are drawn thicker, in their colour, with a marker in the legend.
    alarms(keys) {
      for (const [key, dataset] of Object.entries(datasetOf)) {
        const alarm = keys.includes(key);
        dataset.borderWidth = alarm ? 4 : (key === 'pl1' || key === 'pl2' ? 1.5 : 2);
        dataset.label = dataset.label.replace(/ ⚠$/, '') + (alarm ? ' ⚠' : '');
      }
    },
    setSpan(seconds) {
      span = seconds;
      schedule();
    },
  };
})();
