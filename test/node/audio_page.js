// In-page audio helpers of the Chromium tests: `window.toneTrack(hz)` is an oscillator through WebAudio as a
// local track; `window.playAudio(track)` plays a remote track on an unmuted element (Chromium renders remote
// audio, and counts its samples and level, only then) and feeds it to an analyser; `window.peakFrequency()`
// is the analyser's dominant frequency, { hz, db }, or null before any track plays.
'use strict';
const source = `
  window.toneTrack = async (hz) => {
    const ac = window.ac = window.ac || new AudioContext({ sampleRate: 48000 });
    await ac.resume();
    const osc = ac.createOscillator();
    osc.frequency.value = hz;
    const gain = ac.createGain();
    gain.gain.value = 0.3;
    const dst = ac.createMediaStreamDestination();
    osc.connect(gain).connect(dst);
    osc.start();
    return dst.stream.getAudioTracks()[0];
  };
  window.playAudio = (track) => {
    const stream = new MediaStream([track]);
    const el = window.el = new Audio();
    el.muted = false;
    el.srcObject = stream;
    el.play().catch(() => {});
    const ac = window.ac = window.ac || new AudioContext({ sampleRate: 48000 });
    const analyser = window.analyser = ac.createAnalyser();
    analyser.fftSize = 32768;
    ac.createMediaStreamSource(stream).connect(analyser);
  };
  window.peakFrequency = () => {
    if (!window.analyser) return null;
    const bins = new Float32Array(window.analyser.frequencyBinCount);
    window.analyser.getFloatFrequencyData(bins);
    let peak = 1;
    for (let k = 1; k < bins.length; ++k) if (bins[k] > bins[peak]) peak = k;
    return { hz: peak * window.ac.sampleRate / window.analyser.fftSize, db: bins[peak] };
  };
`;
module.exports = { source };
