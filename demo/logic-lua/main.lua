-- The demo game logic in Lua, the twin of the native module in demo/logic: it greets with the
-- app metadata, plays two seconds of game time on the frame hub while a logo flies a Bezier
-- curve, and leaves EnterGame. The bundle's entry module returns its table of types.

local greeting = require("greeting")

local PLAY_SECONDS = 2.0

local GameEntry = {}

function GameEntry.EnterGame()
  LogUtil.Log(greeting.Text())

  local clock = { frames = 0, seconds = 0.0 }
  local function tick()
    clock.frames = clock.frames + 1
    clock.seconds = clock.seconds + Time.deltaTime()
  end
  local attached = pcall(UpdateEventControl.AddUpdateListener, tick)
  if not attached then
    LogUtil.Warning("[GameEntry] no UpdateEventControl in the scene; frames are not counted")
  end

  local logo = GameObject.Create("LuaLogo")
  local flight = Tween.DOBezier(logo, { 0, 0, 0 }, { 1, 2, 0 }, { 3, 0, 0 }, 1.5)
  tasks.Delay(PLAY_SECONDS)
  tasks.Await(flight)
  local x, y, z = logo:GetPosition()
  LogUtil.Log(string.format("[GameEntry] the logo flew its Bezier curve to (%.1f, %.1f, %.1f)", x, y, z))
  logo:Destroy()

  if attached then UpdateEventControl.RemoveUpdateListener(tick) end
  LogUtil.Log(string.format("[GameEntry] played %.2f s of game time in %d frames; leaving EnterGame",
                            clock.seconds, clock.frames))
end

return { GameEntry = GameEntry }
