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

createApp(App).mount('#app')
