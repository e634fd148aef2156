// The moving canvas pattern the Chromium video tests send: in the page, `window.canvasTrack(width, height)`
// draws it at 30 fps and returns its captured video track.
'use strict';
const source = `
  window.canvasTrack = (width, height) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    document.body.appendChild(canvas);
    const g = canvas.getContext('2d');
    let n = 0;
    const draw = () => {
      ++n;
      g.fillStyle = 'rgb(' + ((n * 3) % 256) + ',80,160)';
      g.fillRect(0, 0, width, height);
      g.fillStyle = '#ff0';
      g.fillRect((n * 8) % width, (n * 4) % height, 120, 90);
      g.fillStyle = '#0cf';
      g.fillRect(width - ((n * 5) % width), 40, 60, 200);
    };
    draw();
    window.timer = setInterval(draw, 33);
    return canvas.captureStream(30).getVideoTracks()[0];
  };
`;
module.exports = { source };
