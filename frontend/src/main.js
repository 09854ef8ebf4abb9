import { createApp } from 'vue'
// The fonts are the page's own files: the tool must work offline and where
// public font services are blocked. Only the Latin subset is needed; Chinese
// falls back to the system's fonts.
import '@fontsource/chakra-petch/latin-300.css'
import '@fontsource/chakra-petch/latin-400.css'
import '@fontsource/chakra-petch/latin-500.css'
import '@fontsource/chakra-petch/latin-600.css'
import '@fontsource/chakra-petch/latin-700.css'
import '@fontsource/russo-one/latin-400.css'
import './theme.css'
import App from './App.vue'
import { worldPaths } from './lib/worldMap.js'

createApp(App).mount('#app')

// Turn the world's shapes into paths while the page is idle, so that the map
// view opens without that work. Not every web view has requestIdleCallback.
const whenIdle = window.requestIdleCallback ?? ((task) => setTimeout(task, 200))
whenIdle(() => worldPaths())
