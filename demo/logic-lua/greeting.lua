-- The line the game logic greets with on entry; everything it shows is gathered here.

local greeting = {}

function greeting.Text()
  local text = string.format("[GameEntry] Hello from %s %s: the game logic is running",
                             Application.ProductName(), Application.Version())
  local metadata = Launcher.Metadata()
  if metadata then
    text = text .. string.format(" (configuration %s for mark \"%s\", game server %s, notices at %s)",
                                 metadata.version, metadata.mark_type, Launcher.AccountAddress(), metadata.notice_url)
  end
  return text
end

return greeting
