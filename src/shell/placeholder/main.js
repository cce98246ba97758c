// Shown until the interface is built: proves the page reaches the shell by asking for the version.
const line = document.getElementById('version');
const bridge = window.__VELMORA_BRIDGE__;
if (bridge) {
    bridge.invoke('plugin:app|version', {}).then(
        (version) => { line.textContent = `Version ${version}`; },
        (message) => { line.textContent = String(message); },
    );
}
